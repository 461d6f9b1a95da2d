/*
 * Turns dispatched text commands into work on one backup object, run on two low-priority threads.
 * Start must come first: it prepares the data folder, closes a run left unfinished, and starts the
 * scheduler thread and then the command thread. Dispatch hands the text to CommandDispatcher,
 * which calls the Request methods. Those check a destination, put it in the shared
 * pending_argument_ slot and set an auto-reset event. CommandThread then serves whichever
 * signalled event has the lowest wait index. RunBackup counts each run in the settings store
 * ("RunsStarted", "RunsFinished") and announces its start and its outcome to the announcer, if one
 * is set.
 */
#include "backup_service/job_controller.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "backup_service/backup_scheduler.h"
#include "backup_service/destination_path.h"
#include "backup_service/device_status.h"
#include "backup_service/scheduler_timer.h"
#include "backup_service/service_identity.h"
#include "backup_service/service_module.h"
#include "fileops/folder_tree.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/folder_access.h"
#include "platform/text.h"
#include "platform/thread_priority.h"
#include "platform/wait.h"

namespace korvex {
namespace {

// True only for exactly two characters, an ASCII letter and then a colon. "E:" and "e:" pass,
// while "E", "1:" and "E:\" fail.
bool IsDriveLetterText(std::wstring_view drive) {
  if (drive.size() != 2 || drive[1] != L':') return false;
  const wchar_t letter = drive[0];
  return (letter >= L'A' && letter <= L'Z') ||
         (letter >= L'a' && letter <= L'z');
}

// "\." and "\.." would lead the history and clean paths out of the
// destination.
bool IsDotComponent(std::wstring_view component) {
  return component == L"\\." || component == L"\\..";
}

std::wstring Quoted(std::wstring_view text) {
  return L"\"" + std::wstring(text) + L"\"";
}

}  // namespace

JobController::JobController(JobControllerServices services,
                             std::unique_ptr<BackupEngine> job)
    : services_(std::move(services)), job_(std::move(job)) {}

// Does anything only while a thread is still joinable, that is, when Stop was not called. The stop
// event ends both wait loops, and the cancel makes a running backup return so that the joins can
// finish.
JobController::~JobController() {
  if (scheduler_thread_.joinable() || command_thread_.joinable()) {
    stop_event_.Set();
    job_->RequestCancel();
    JoinThreads();
  }
}

Win32Error JobController::Start() {
  PrepareDataFolder();
  // Before the threads: no run of this instance is under way yet.
  CloseLostRun();
  // The command thread is started only when the scheduler thread is running.
  Win32Error error = StartSchedulerThread();
  if (error == kErrorSuccess) error = StartCommandThread();
  // The stop event is manual-reset, so it stays set and the thread that did start sees it in its
  // wait and ends.
  if (error != kErrorSuccess) {
    ReportError(L"the job controller could not start its threads: error " +
                std::to_wstring(error));
    stop_event_.Set();
    JoinThreads();
  }
  return error;
}

void JobController::Stop() {
  stop_event_.Set();
  job_->RequestCancel();
  JoinThreads();
}

void JobController::Dispatch(std::wstring_view command) {
  CommandDispatcher(command, *this);
}

void JobController::SchedulerThread() {
  // The scheduler's backup callback is RequestBackupNow, so a scheduled backup and a client's
  // backup share one event and merge while one is pending.
  std::unique_ptr<SchedulerTimer> timer = NewSchedulerTimer();
  BackupScheduler scheduler(services_.files, services_.clock, *timer,
                            services_.data_folder, stop_event_,
                            reschedule_event_, [this] { RequestBackupNow(); });
  scheduler.Run();
}

void JobController::CommandThread() {
  Waitable* const requests[] = {&stop_event_, &backup_now_event_,
                                &settings_event_, &clean_event_};
  for (;;) {
    // The result is kWaitObject0 plus the index in requests. Stop sits at index 0, so it wins over
    // any other pending request.
    const uint32_t woken = WaitAny(requests, kCommandThreadWaitMs);
    if (woken == kWaitObject0) return;
    // A failure must not end the thread: the service would take commands
    // that nobody serves.
    try {
      switch (woken) {
        case kWaitObject0 + 1:
          RunBackup();
          break;
        case kWaitObject0 + 2:
          ApplySettings();
          break;
        case kWaitObject0 + 3:
          ApplyClean();
          break;
        default:
          // A time-out, or a failed wait: wait again.
          break;
      }
    } catch (const std::exception& e) {
      // Only std::exception is caught here; the message text is converted with DecodeUtf8 before
      // it is logged.
      ReportError(L"a request ended in failure: " + DecodeUtf8(e.what()));
    }
  }
}

Win32Error JobController::StartSchedulerThread() {
  return StartThread(&scheduler_thread_, &JobController::SchedulerThread);
}

Win32Error JobController::StartCommandThread() {
  return StartThread(&command_thread_, &JobController::CommandThread);
}

void JobController::PrepareDataFolder() {
  std::wstring folder = services_.data_folder;
  if (folder.empty()) return;
  // A trailing backslash is dropped, so "C:\ProgramData\Korvex\ZUV\" is handled as
  // "C:\ProgramData\Korvex\ZUV".
  if (folder.back() == L'\\') folder.pop_back();
  // CreateFolderLong is tried only when the folder is missing and the single CreateDirectory call
  // fails. The check after it decides whether either call worked.
  if (!IsDirectoryLong(services_.files, folder) &&
      services_.files.CreateDirectory(folder) != kErrorSuccess) {
    CreateFolderLong(services_.files, folder);
  }
  if (!IsDirectoryLong(services_.files, folder)) {
    ReportError(L"the service data folder " + Quoted(folder) +
                L" cannot be created");
    return;
  }
  // The manager application writes the settings files here.
  const Win32Error error = OpenFolderToGroup(folder, kCallerGroup);
  // A failure here is only logged, and Start goes on to close the lost run and start the threads.
  if (error != kErrorSuccess) {
    ReportError(L"the service data folder " + Quoted(folder) +
                L" cannot be opened to its users: error " +
                std::to_wstring(error));
  }
}

void JobController::RequestReschedule() { Signal(reschedule_event_); }

void JobController::RequestClean(std::wstring_view destination) {
  // Only clean checks IsValidPath on the raw text before the destination check; settings relies on
  // NamesDestination alone.
  if (!IsValidPath(destination)) {
    ReportError(L"clean command ignored: " + Quoted(destination) +
                L" is no valid path");
    return;
  }
  if (!NamesDestination(L"clean", destination)) return;
  // A single slot serves both settings and clean, so the destination stored last is the one both
  // requests use when served.
  pending_argument_.Store(destination);
  Signal(clean_event_);
}

void JobController::RequestSettings(std::wstring_view destination,
                                    bool remove_all) {
  if (!NamesDestination(L"settings", destination)) return;
  // The remove-all flag is raised only after the destination is accepted, so a refused command
  // leaves no flag behind.
  if (remove_all) job_->SetRemoveAll();
  pending_argument_.Store(destination);
  settings_event_.Set();
}

void JobController::RequestCancel() { job_->RequestCancel(); }

void JobController::RequestBackupNow() { Signal(backup_now_event_); }

void JobController::RunBackup() {
  // The start is counted before the run begins, so a client that reads RunsStarted above its last
  // count knows its run is under way.
  const uint32_t run = CountRun(kRunsStartedValue);
  Announce(RunStartedSignal(run));
  bool ran = false;
  try {
    job_->SelectDevice(std::nullopt);
    ran = job_->Run();
  } catch (...) {
    // A run that threw wrote no outcome: it ends as one that a stopped
    // instance left behind, and is still counted, so that no client waits
    // for it forever.
    job_->CloseInterruptedRun();
    // Passing true makes ReportRun read whatever status is stored. The exception is rethrown so
    // that CommandThread logs it.
    FinishRun(run, true);
    throw;
  }
  FinishRun(run, ran);
}

void JobController::FinishRun(uint32_t run, bool ran) {
  // The finish is counted before the announcement, after the run has written its outcome.
  CountRun(kRunsFinishedValue);
  Announce(RunFinishedSignal(ReportRun(run, ran)));
}

RunReport JobController::ReportRun(uint32_t run, bool ran) {
  RunReport report{.run = run};
  // File and byte counts are filled in only when the job has a progress tracker; otherwise they
  // keep the RunReport defaults.
  if (const ProgressTracker* progress = job_->progress()) {
    report.files = progress->record().filesCopied;
    report.bytes = progress->record().bytesDone;
  }
  if (!ran) {
    report.outcome = RunOutcome::kNoBackupSet;
    return report;
  }
  // Starts as kStatusRunning, so a failed read is treated the same as a status still under way and
  // leaves the default outcome.
  uint32_t status = kStatusRunning;
  if (services_.settings != nullptr &&
      services_.settings->ReadDword(RegistryHive::kLocalMachine,
                                    kBackupStatusKey, kLastBackupStatusValue,
                                    &status) == kErrorSuccess &&
      (status == kStatusSucceeded || status == kStatusFailed)) {
    // Only succeeded or failed are taken, and the cast relies on RunOutcome sharing those two
    // status values.
    report.outcome = static_cast<RunOutcome>(status);
    services_.settings->ReadString(RegistryHive::kLocalMachine,
                                   kBackupStatusKey, kFailedDevicesValue,
                                   &report.failed_devices);
  }
  return report;
}

void JobController::Announce(const CommandSignal& signal) {
  // The announcer can be set from another thread; null means nobody follows runs.
  if (CommandService* announcer = announcer_.load()) {
    announcer->Announce(signal);
  }
}

void JobController::CloseLostRun() {
  // Always called, so the job clears a run state left behind even when the counts agree.
  if (job_->CloseInterruptedRun()) {
    ReportError(
        L"a backup run did not finish: the service ended during it; the run "
        L"is recorded as failed");
  }
  if (services_.settings == nullptr) return;
  uint32_t started = 0;
  uint32_t finished = 0;
  services_.settings->ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                kRunsStartedValue, &started);
  services_.settings->ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                kRunsFinishedValue, &finished);
  // Written after the run's outcome, as at the end of a run: a client that
  // sees its run counted finished finds that run's outcome.
  if (started != finished) {
    services_.settings->WriteDword(RegistryHive::kLocalMachine,
                                   kBackupStatusKey, kRunsFinishedValue,
                                   started);
  }
}

uint32_t JobController::CountRun(std::wstring_view counter) {
  if (services_.settings == nullptr) return 0;
  // The status key may not be there before the first run's outcome.
  bool created = false;
  // The status key is created every time, because the read and write below need it to exist.
  services_.settings->CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey,
                                &created);
  uint32_t runs = 0;
  // A missing count starts at 0, as a client reads it.
  services_.settings->ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                counter, &runs);
  // A read failure leaves runs at 0, which gives a count of 1. The uint32_t addition wraps, so
  // 0xFFFFFFFF becomes 0.
  services_.settings->WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                 counter, runs + 1);
  return runs + 1;
}

void JobController::ApplySettings() {
  const std::wstring destination = pending_argument_.Read();
  // Taken in any case, so that a refused request leaves no remove-all
  // behind for a later one.
  const bool all = job_->TakeRemoveAll() != 0;
  // Checked again because the slot may have been overwritten since the request was accepted.
  if (!NamesDestination(L"settings", destination)) return;
  job_->SelectDevice(destination);
  job_->TrimHistory(all);
}

void JobController::ApplyClean() {
  const std::wstring destination = pending_argument_.Read();
  if (!NamesDestination(L"clean", destination)) return;
  job_->SelectDevice(destination);
  job_->CleanAllDrives();
}

bool JobController::NamesDestination(std::wstring_view command,
                                     std::wstring_view destination) {
  std::wstring why;
  if (destination.empty()) {
    why = L"it names no destination";
  } else {
    // Built from the drive scan and the computer name, so a destination named by a drive serial
    // number resolves to its drive letter the same way the backup resolves it.
    DestinationPath path(DriveLocator(services_.device_scan),
                         services_.computer_name);
    path.Init(destination);
    if (!IsDriveLetterText(path.Drive())) {
      why =
          L"its destination " + Quoted(destination) + L" is on no drive letter";
    } else if (IsDotComponent(path.Folder()) ||
               IsDotComponent(path.ComputerFolder()) ||
               !IsValidPath(path.RootPath())) {
      why = L"its destination " + Quoted(destination) + L" is no valid path";
    }
  }
  // An empty reason means every check passed; otherwise the reason is logged with the command's
  // name.
  if (why.empty()) return true;
  ReportError(std::wstring(command) + L" command ignored: " + why);
  return false;
}

void JobController::Signal(Event& event) {
  event.Set();
  services_.debug.Write(kSignalServiceMainText);
}

void JobController::ReportError(std::wstring_view text) {
  services_.event_log.ReportError(kServiceName, text);
  services_.debug.Write(std::wstring(text) + L"\n");
}

Win32Error JobController::StartThread(std::thread* thread,
                                      void (JobController::*body)()) {
  // Each body runs on its own thread with a captured this, so the controller must outlive both
  // threads; the joins in Stop and in the destructor ensure that.
  try {
    *thread = std::thread([this, body] {
      // Backups and cleaning yield to whatever the user is doing.
      LowerCurrentThreadPriority();
      (this->*body)();
    });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when it cannot start; EAGAIN maps to kErrorNotEnoughMemory
    // and any other code maps to kErrorInvalidFunction.
    return e.code().value() == EAGAIN ? kErrorNotEnoughMemory
                                      : kErrorInvalidFunction;
  }
  return kErrorSuccess;
}

void JobController::JoinThreads() {
  // The joinable checks skip a thread that never started or was already joined, so Stop and the
  // destructor can both call this.
  if (scheduler_thread_.joinable()) scheduler_thread_.join();
  if (command_thread_.joinable()) command_thread_.join();
}

}  // namespace korvex
