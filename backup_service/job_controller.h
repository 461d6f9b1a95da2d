// JobController: turns the text commands of the command method into work
// on the service's one backup object, on two worker threads of the lowest
// priority.
//
// Callers never wait for the work: Dispatch only raises a request and
// returns. Requests are auto-reset events, so each kind remembers one
// pending request (two backup requests during a backup give one more
// backup), and one-shot flags of the backup object (cancel, remove all
// history levels). The destination of a settings or clean command travels
// in PendingArgument, one slot shared by both.
//
// CommandThread does one thing at a time, in this order of preference:
// stop, backup now, settings, clean. While a backup runs, the other
// requests wait, and a stop is seen once the backup, which a stop cancels,
// has returned. SchedulerThread keeps the schedule (backup_scheduler.h) and
// raises the same backup-now request as a client.
//
// Each backup run is counted in "RunsStarted" before it begins and in
// "RunsFinished" once it has written its whole outcome, and announced to
// the clients that follow it (run_report.h). A service that ends during a
// run (killed, crashed, a power loss) leaves the counts apart and the
// published state saying that a run is under way; Start closes such a run
// as failed before any new work, so that the counts name every later run
// correctly and nothing claims a backup runs.
//
// A settings or clean command whose destination is empty, is no sound path
// or does not lead to a drive letter is dropped and logged, both when it
// arrives and when its turn comes: a malformed command never trims or
// cleans the history of a folder that nobody named.
#ifndef KORVEX_BACKUP_SERVICE_JOB_CONTROLLER_H_
#define KORVEX_BACKUP_SERVICE_JOB_CONTROLLER_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "backup_service/backup_engine.h"
#include "backup_service/command_dispatcher.h"
#include "backup_service/command_sink.h"
#include "backup_service/drive_locator.h"
#include "backup_service/local_clock.h"
#include "backup_service/pending_argument.h"
#include "backup_service/run_report.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"

namespace korvex {

struct JobControllerServices {
  // Each must outlive the controller.
  FileSystem& files;
  LocalClock& clock;
  EventLog& event_log;
  DebugOutput& debug;
  // The service data folder, "C:\ProgramData\Korvex\ZUV\"; empty when the
  // common application-data folder is unknown.
  std::wstring data_folder{};
  // The attached drives and the computer's name, as the backup object
  // knows them: a destination is checked the way the backup will read it.
  DeviceScan device_scan{};
  std::wstring computer_name{};
  // Where the service counts its backup runs ("RunsStarted",
  // "RunsFinished"); null: they are not counted.
  SettingsStore* settings = nullptr;
};

// How long a worker thread waits before it looks again without a reason.
inline constexpr uint32_t kCommandThreadWaitMs = 60000;

class JobController : public CommandSink, private JobRequests {
 public:
  // Takes the backup object, which lives and dies with the controller.
  JobController(JobControllerServices services,
                std::unique_ptr<BackupEngine> job);
  // Stops the threads if Stop was not called.
  ~JobController() override;

  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;

  // CommandSink.
  // Prepares the service data folder, closes a run that an earlier
  // instance left unfinished, and starts the scheduler thread, then the
  // command thread. When a thread cannot be started, sets the stop
  // event, ends what was started and returns the error.
  Win32Error Start() override;
  // Sets the stop event, cancels the work in progress and waits for both
  // threads to end.
  void Stop() override;
  // The command dispatcher (command_dispatcher.h).
  void Dispatch(std::wstring_view command) override;
  Event& StopEvent() override { return stop_event_; }
  void SetAnnouncer(CommandService* announcer) override {
    announcer_ = announcer;
  }

  BackupEngine& job() { return *job_; }

 protected:
  // The thread bodies and their starts, and the data folder's preparation.
  virtual void SchedulerThread();
  virtual void CommandThread();
  virtual Win32Error StartSchedulerThread();
  virtual Win32Error StartCommandThread();
  // Creates the service data folder when missing and opens it to the users
  // allowed to configure backups.
  virtual void PrepareDataFolder();

 private:
  // JobRequests: what the dispatcher raises.
  void RequestReschedule() override;
  void RequestClean(std::wstring_view destination) override;
  void RequestSettings(std::wstring_view destination, bool remove_all) override;
  void RequestCancel() override;
  void RequestBackupNow() override;

  // The work of CommandThread for each request.
  void RunBackup();
  // Counts a backup run up in "RunsStarted" or "RunsFinished"; the new
  // count (0 when runs are not counted).
  uint32_t CountRun(std::wstring_view counter);
  // Counts the run finished and announces its outcome; `ran` is false when
  // the run found no backup set.
  void FinishRun(uint32_t run, bool ran);
  // What the run that has just returned wrote as its outcome.
  RunReport ReportRun(uint32_t run, bool ran);
  void Announce(const CommandSignal& signal);
  // Ends what an instance that stopped during a run left behind.
  void CloseLostRun();
  void ApplySettings();
  void ApplyClean();

  // Whether a destination names a drive path that a settings or clean
  // command may work on; logs why not.
  bool NamesDestination(std::wstring_view command,
                        std::wstring_view destination);
  void Signal(Event& event);
  void ReportError(std::wstring_view text);
  Win32Error StartThread(std::thread* thread, void (JobController::*body)());
  void JoinThreads();

  JobControllerServices services_;
  std::thread scheduler_thread_;
  std::thread command_thread_;
  Event stop_event_{Event::ResetMode::kManual};
  std::unique_ptr<BackupEngine> job_;
  Event backup_now_event_{Event::ResetMode::kAuto};
  Event settings_event_{Event::ResetMode::kAuto};
  Event reschedule_event_{Event::ResetMode::kAuto};
  Event clean_event_{Event::ResetMode::kAuto};
  // ArgumentMutex and the slot it guards.
  PendingArgument pending_argument_;
  std::atomic<CommandService*> announcer_{nullptr};
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_JOB_CONTROLLER_H_
