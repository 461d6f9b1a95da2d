// SyncApp: one run of the folder sync, from its initialisation to its end.
//
//   initialise   the sync table from the registry and the drive, the user
//                folders of this computer's header, the tuning values
//   setup        when the drive's table lists other computers but not this
//                one: the manager application is asked for its folders
//                (" -syncdest"), and the first pass takes every missing
//                file without asking
//   main phase   the run monitor starts; the staging folder is cleared;
//                the status file chooses the run:
//                  "0"           nothing
//                  "2"           status "0", one pass, end
//                  "3"           status "1", a start-up pass that takes
//                                missing files without asking, watching
//                  "1", other    a start-up pass, then watching
//
// Every way the run ends is a SyncEnd; those that end without watching
// write "ActiveDrive" "0" (except a stop and a manager that cannot be
// started for the setup), so that the manager application sees that no
// sync drive is in use.
//
// The stop flag is never lowered here: a stop request that came while the
// run started stays in force.
#ifndef KORVEX_SYNC_SYNC_APP_H_
#define KORVEX_SYNC_SYNC_APP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/path_rules.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/directory_watch.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/sessions.h"
#include "platform/settings_store.h"
#include "sync/answer_flags.h"
#include "sync/change_queue.h"
#include "sync/manager_application.h"
#include "sync/run_status_report.h"
#include "sync/sync_engine.h"
#include "sync/sync_pass_runner.h"
#include "sync/sync_run_flags.h"
#include "sync/sync_table.h"
#include "sync/user_profiles.h"
#include "sync/watch_loop.h"

namespace korvex {

// The source name of the program's log lines.
inline constexpr std::wstring_view kSyncLogSource = L"KorSync";

enum class SyncEnd {
  kNoConfiguration,  // the drive has no configuration file, or it is empty
  kSetupNotStarted,  // the manager application could not be started
  kNoIdentity,       // no usable "KorSyncID"
  kStatusZero,       // the status file says "0"
  kNoEntries,        // this computer has no entries on the drive
  kOnePassDone,      // status "2": the pass ran
  kWatchStopped,     // watching ended on a stop request
  kConfigGone,       // watching ended: the configuration file is gone
  kStopped,          // a stop request came before the work began
};

// Why the run ended, in a few words, for the log and the run status.
std::wstring_view SyncEndText(SyncEnd end);
// Whether that end writes "ActiveDrive" "0".
bool EndClearsActiveDrive(SyncEnd end);

struct SyncAppServices {
  FileSystem& files;
  SettingsStore& settings;
  Sessions& sessions;
  Processes& processes;
  NamedObjects& objects;
  Clock& clock;
  EventLog& event_log;
  DebugOutput& debug;
  RunStatusReport& status;
  // The Windows and System folders, where no entry may lie.
  const PathRules& path_rules;
  // Makes the two-way pass; null (or a null runner) runs none.
  SyncPassFactory make_pass;
  // Watches the entries after the start-up pass; null: the run only waits
  // for its end.
  ChangeNotification* notification = nullptr;
  // The most notifications the change queue holds.
  size_t change_queue_limit = kChangeQueueLimit;
};

class SyncApp {
 public:
  // The services and `flags` must outlive the object.
  SyncApp(const SyncAppServices& services, SyncRunFlags& flags);
  SyncApp(const SyncApp&) = delete;
  SyncApp& operator=(const SyncApp&) = delete;
  ~SyncApp();

  // The whole run. `program_path` is the program's own path in the
  // namespace ("KorSyncPath").
  SyncEnd Run(std::wstring_view program_path);

  const SyncTable& table() const { return table_; }
  const AnswerFlags& answers() const { return answers_; }
  const std::wstring& manager_command() const { return manager_command_; }
  const std::wstring& my_documents_path() const {
    return table_.my_documents_path();
  }
  uint32_t sync_wait_time() const { return sync_wait_time_; }
  uint32_t sync_table_size() const { return sync_table_size_; }
  // The entries this run syncs, once the main phase has checked them.
  const std::vector<std::wstring>& entries() const { return entries_; }
  // The entries it leaves out, and why.
  const std::vector<RefusedEntry>& refused_entries() const { return refused_; }

 private:
  class PassReporter;

  // The table's start-up sequence, then the fields taken from it.
  void Initialise();
  // The manager application adds this computer to the drive's table;
  // a SyncEnd when the run ends here.
  std::optional<SyncEnd> FirstTimeSetup();
  SyncEnd MainPhase();
  // Writes "ActiveDrive" "0" where the end asks for it.
  SyncEnd End(SyncEnd end);
  // The entries the table loaded that may be synced; the others are
  // logged and shown as skipped.
  void CheckEntries();
  // Makes the missing levels of each entry's folder.
  void CreateEntryFolders();
  void RunPass(PassMode mode);
  // Watching until the run ends.
  WatchEnd Watch();
  void ReportWatching(const WatchReport& report);
  void Debug(std::wstring_view text);
  void OnQuestion(const PendingQuestion* question);

  SyncAppServices services_;
  SyncRunFlags& flags_;
  SyncTable table_;
  UserProfiles profiles_;
  std::unique_ptr<ManagerApplication> manager_;
  std::unique_ptr<SyncEngine> engine_;
  std::wstring program_path_;
  std::wstring manager_command_;
  AnswerFlags answers_;
  uint32_t sync_wait_time_ = 0;
  uint32_t sync_table_size_ = 0;
  std::vector<std::wstring> entries_;
  std::vector<RefusedEntry> refused_;
  // The state to show again once a question is over.
  RunState before_question_ = RunState::kSetup;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_APP_H_
