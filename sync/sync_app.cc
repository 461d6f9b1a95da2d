/*
 * Runs one life of the sync program. Run sets up the table and the manager, asks the manager for
 * this computer's folders when the configuration has no identity, and then reads the status text.
 * The text chooses no work, a single pass, or a start-up pass followed by watching until a stop or
 * the loss of the configuration file. State changes go into the shared RunStatusReport at once and
 * progress goes through Work. PassReporter passes the pass's counts, ignored names and errors into
 * both the status and the event log. End writes "0" to the ActiveDrive value for the ends that
 * call for it.
 */
#include "sync/sync_app.h"

#include <algorithm>
#include <utility>

#include "sync/manager_command.h"
#include "sync/run_monitor.h"
#include "sync/sync_identity.h"
#include "sync/sync_tuning.h"
#include "sync/watch_loop.h"

namespace korvex {
namespace {

// The status texts of the status file that choose a run.
constexpr std::wstring_view kStatusNothing = L"0";
constexpr std::wstring_view kStatusWatch = L"1";
constexpr std::wstring_view kStatusOnePass = L"2";
constexpr std::wstring_view kStatusTakeMissing = L"3";

// The code appears as its decimal number, so code 5 gives "5".
std::wstring ErrorText(Win32Error code) { return std::to_wstring(code); }

// The length of "C:\".
constexpr size_t kDriveRootLength = 3;

}  // namespace

std::wstring_view SyncEndText(SyncEnd end) {
  switch (end) {
    case SyncEnd::kNoConfiguration:
      return L"no configuration file on the sync drive";
    case SyncEnd::kSetupNotStarted:
      return L"the manager application could not be started for the setup";
    case SyncEnd::kNoIdentity:
      return L"no usable sync identity (KorSyncID)";
    case SyncEnd::kStatusZero:
      return L"status 0: nothing to do";
    case SyncEnd::kNoEntries:
      return L"no folders of this computer on the sync drive";
    case SyncEnd::kOnePassDone:
      return L"status 2: one pass done";
    case SyncEnd::kWatchStopped:
      return L"stopped";
    case SyncEnd::kConfigGone:
      return L"the configuration file is gone (drive removed?)";
    case SyncEnd::kStopped:
      return L"stopped before the work began";
  }
  // Reached only for a value outside the enumerators.
  return L"ended";
}

// True for the ends that come from the configuration, the identity, the status text or a finished
// single pass. Stops, a lost configuration file and a setup that could not start leave ActiveDrive
// as it is.
bool EndClearsActiveDrive(SyncEnd end) {
  switch (end) {
    case SyncEnd::kNoConfiguration:
    case SyncEnd::kNoIdentity:
    case SyncEnd::kStatusZero:
    case SyncEnd::kNoEntries:
    case SyncEnd::kOnePassDone:
      return true;
    case SyncEnd::kSetupNotStarted:
    case SyncEnd::kWatchStopped:
    case SyncEnd::kConfigGone:
    case SyncEnd::kStopped:
      return false;
  }
  return false;
}

// What the pass tells goes into the run status and, for what it drops or
// leaves alone, into the log.
class SyncApp::PassReporter final : public PassObserver {
 public:
  explicit PassReporter(const SyncAppServices& services)
      : services_(services) {}

  // new_phase is set inside the lambda, but the Change happens after Work returns. Work holds the
  // report's std::mutex while the lambda runs, and calling Change there would lock it a second
  // time.
  void OnReport(const PassReport& report) override {
    bool new_phase = false;
    services_.status.Work([&](RunStatus& status) {
      Fill(report, &status);
      // Planning and copying follow the pass; a question or a stop shown
      // meanwhile stays until it is over.
      if (report.phase == PassPhase::kEnded) return;
      // The state moves only between planning and copying. If it shows asking or stopping, it
      // stays. For example, a status showing copying and a report in the planning phase go back to
      // planning and are written at once.
      const RunState phase = report.phase == PassPhase::kCopying
                                 ? RunState::kCopying
                                 : RunState::kPlanning;
      if ((status.state == RunState::kPlanning ||
           status.state == RunState::kCopying) &&
          status.state != phase) {
        status.state = phase;
        new_phase = true;
      }
    });
    // A new phase is a change of state: written now.
    if (new_phase) services_.status.Change([](RunStatus&) {});
  }

  void OnIgnored(std::wstring_view pc_path, PassIgnored why) override {
    services_.event_log.ReportInformation(
        kSyncLogSource, std::wstring(pc_path) + L" left alone: " +
                            std::wstring(PassIgnoredText(why)));
    // The name goes into the list of the last ignored names and reaches the file with the next
    // write that is due.
    services_.status.Work([&](RunStatus& status) {
      status.AddIgnored(pc_path, PassIgnoredText(why));
    });
  }

  void OnError(const PassError& error) override {
    services_.event_log.ReportError(
        kSyncLogSource, std::wstring(error.direction == CopyDirection::kToPc
                                         ? L"copy to the PC of "
                                         : L"copy to the drive of ") +
                            error.path + L" failed: " + OutcomeText(error));
    services_.status.Work(
        [&](RunStatus& status) { status.AddError(error.path, error.code); });
  }

  // Shared by the reports made during the pass and the final report in RunPass. A negative percent
  // shows as 0. pass_end is set only once a report carries an end, so it stays empty (RunPass
  // clears it) while the pass works.
  static void Fill(const PassReport& report, RunStatus* status) {
    status->to_drive = CountsOf(report.to_drive);
    status->to_pc = CountsOf(report.to_pc);
    status->drive_copies_removed = report.drive_copies_removed;
    status->percent = static_cast<uint32_t>(std::max(report.percent, 0));
    if (report.end != PassEnd::kNotEnded) {
      status->pass_end = std::wstring(PassEndText(report.end));
    }
  }

 private:
  // target_changed becomes the status's changed field, in the order of DirectionCounts' fields.
  static DirectionCounts CountsOf(const PassCounts& counts) {
    return {counts.planned, counts.done, counts.failed, counts.target_changed,
            counts.left_out};
  }

  static std::wstring OutcomeText(const PassError& error) {
    switch (error.outcome) {
      case CopyOutcome::kNoRoom:
        return L"no room on its volume (error " + ErrorText(error.code) + L")";
      case CopyOutcome::kOldVersionNotKept:
        return L"no trash could keep the version it replaces";
      default:
        return L"error " + ErrorText(error.code);
    }
  }

  const SyncAppServices& services_;
};

// The table and the profiles are built here; the manager comes in Initialise and the engine in
// MainPhase.
SyncApp::SyncApp(const SyncAppServices& services, SyncRunFlags& flags)
    : services_(services),
      flags_(flags),
      table_(services.files, services.settings),
      profiles_(services.settings, services.sessions) {}

SyncApp::~SyncApp() = default;

SyncEnd SyncApp::Run(std::wstring_view program_path) {
  program_path_ = std::wstring(program_path);
  services_.status.SetState(RunState::kSetup);
  Initialise();
  // The answers start at 0. The stop flag is left as it is: a stop that
  // came during the start-up stays in force.
  answers_ = AnswerFlags();
  // FirstTimeSetup gives an end only when the manager could not be started or a stop came.
  // Otherwise the main phase runs.
  if (std::optional<SyncEnd> end = FirstTimeSetup()) return *end;
  return MainPhase();
}

void SyncApp::Initialise() {
  // When RefreshUserFolders gives folders, they are written into the header for this identity and
  // their path is kept; when it gives none, the header stays as it was.
  table_.Initialise(program_path_, [this](SyncTable& table) {
    const std::wstring& id = table.sync_id();
    std::optional<UserFolders> folders = profiles_.RefreshUserFolders(
        table.HasMyDocumentsEntries(), table.my_documents_path(),
        table.ReadHeader(id).path);
    if (!folders) return;
    table.WriteHeader(id, folders->user, folders->path);
    table.set_my_documents_path(folders->path);
  });
  // The privileges that the host grants for reading and writing anyone's
  // files are root's already; an ordinary user goes without them.
  manager_command_ = ManagerCommand(table_.registry().ReadInstallPath());
  sync_wait_time_ = ReadSyncWaitTime(table_.registry());
  sync_table_size_ = ReadSyncTableSize(table_.registry());
  // FirstTimeSetup calls Initialise a second time after its Ask has returned, so this replaces the
  // manager used for that question with one built from the values read now.
  manager_ = std::make_unique<ManagerApplication>(
      services_.processes, services_.files, table_.registry(), manager_command_,
      flags_.stop,
      [this](const PendingQuestion* question) { OnQuestion(question); });
  // Re-read on each Initialise, so after the setup the status shows the identity that the table
  // then holds.
  services_.status.Change([this](RunStatus& status) {
    status.drive = table_.active_drive();
    status.identity = table_.sync_id();
  });
}

std::optional<SyncEnd> SyncApp::FirstTimeSetup() {
  // Setup runs only when the configuration file exists and can be read but holds no identity for
  // this computer. In every other case MainPhase decides.
  if (!table_.ConfigExists() || !table_.ConfigReadable() ||
      table_.HasIdentity()) {
    return std::nullopt;
  }
  Debug(L"this computer is not on the sync drive: asking for its folders");
  const ManagerReply reply = manager_->Ask(kSyncDestSwitch);
  if (reply.outcome == ManagerOutcome::kNotStarted) {
    return End(SyncEnd::kSetupNotStarted);
  }
  if (reply.outcome == ManagerOutcome::kStopped) return End(SyncEnd::kStopped);
  // Re-reads the table, so that HasIdentity below sees an identity added during the question.
  Initialise();
  if (table_.HasIdentity()) {
    table_.registry().WriteSyncNumber(kSyncStateValue, 1);
  }
  // The folders were just chosen: the first pass takes every missing file
  // in both directions without asking.
  answers_.add = {1, 1};
  return std::nullopt;
}

SyncEnd SyncApp::MainPhase() {
  if (!table_.ConfigExists()) return End(SyncEnd::kNoConfiguration);
  // The monitor lives for the rest of MainPhase, through the pass and the watch. Its callback
  // shows a stop as stopping, unless the run has already ended, and writes work whose interval has
  // passed.
  RunMonitor monitor(table_.registry(), services_.clock, flags_, [this] {
    if (flags_.Stopped()) {
      services_.status.Change([](RunStatus& status) {
        if (status.state != RunState::kEnded) {
          status.state = RunState::kStopping;
        }
      });
    }
    services_.status.FlushIfDue();
  });
  engine_ = std::make_unique<SyncEngine>(services_.files,
                                         SyncLayout::Of(table_), &flags_.stop);
  if (!table_.identity_usable()) return End(SyncEnd::kNoIdentity);
  // What a run that ended half-way left in the staging folder.
  engine_->ClearStaging();
  const std::wstring status = table_.ReadStatus();
  Debug(L"status \"" + status + L"\"");
  // Status "0" ends the run before any entry is loaded. A table with no entries for this computer
  // ends it next.
  if (status == kStatusNothing) return End(SyncEnd::kStatusZero);
  if (table_.LoadEntries(true) == 0) return End(SyncEnd::kNoEntries);
  // Runs before the stop check, so even a stopped run shows its entries and the skipped ones.
  CheckEntries();
  // A stop that came during the start-up leaves the status file as it
  // was: the run it asks for has not happened.
  if (flags_.Stopped()) return End(SyncEnd::kStopped);
  // PC folders are made only once a stop has been ruled out.
  CreateEntryFolders();

  // Status "2" is set back to "0" before the pass, so the next start finds nothing to do even if
  // this pass is cut short. The run then ends without watching.
  if (status == kStatusOnePass) {
    table_.WriteStatus(kStatusNothing);
    RunPass(PassMode::kSingle);
    return End(SyncEnd::kOnePassDone);
  }
  // Status "3" becomes "1", and the start-up pass takes missing files in both directions, as after
  // the first-time setup. Status "1" or any other text goes straight to the start-up pass.
  if (status == kStatusTakeMissing) {
    table_.WriteStatus(kStatusWatch);
    answers_.add = {1, 1};
  }
  RunPass(PassMode::kStartUp);
  // Under the report's lock, so that a stop that the monitor shows at this
  // moment is not overwritten.
  services_.status.Change([this](RunStatus& status) {
    if (!flags_.Stopped()) status.state = RunState::kIdle;
  });
  // Only WatchEnd::kStopped counts as a stop; any other end of the watch is taken as the
  // configuration file being gone.
  return End(Watch() == WatchEnd::kStopped ? SyncEnd::kWatchStopped
                                           : SyncEnd::kConfigGone);
}

WatchEnd SyncApp::Watch() {
  WatchParts parts;
  // Without a notification source, parts stays default and the loop runs with only the flags, the
  // clock and the configuration test.
  if (services_.notification != nullptr) {
    Debug(L"watching " + std::to_wstring(entries_.size()) + L" entries");
    parts = WatchParts{.engine = engine_.get(),
                       .notification = services_.notification,
                       .entries = entries_,
                       .sync_wait_time = sync_wait_time_,
                       .table_size = sync_table_size_,
                       .queue_limit = services_.change_queue_limit,
                       .log = &services_.event_log,
                       .report = [this](const WatchReport& report) {
                         ReportWatching(report);
                       }};
  }
  WatchLoop watch(
      flags_, services_.clock, [this] { return table_.ConfigExists(); },
      std::move(parts));
  return watch.Run();
}

void SyncApp::ReportWatching(const WatchReport& report) {
  const int64_t now = services_.status.WallNow();
  auto fill = [&](RunStatus& status) {
    // Made on the first report and kept afterwards. The watched list is replaced whole each time,
    // while rescans are added through AddRescan.
    WatchingStatus& watching =
        status.watching ? *status.watching : status.watching.emplace();
    watching.watched.clear();
    for (const WatchedEntry& entry : report.entries) {
      watching.watched.push_back({entry.folder, entry.folders,
                                  !entry.watching ? L"not"
                                  : entry.partly  ? L"partly"
                                                  : L"watching",
                                  entry.why});
    }
    watching.pending = report.pending;
    watching.quiet_needed = report.quiet_needed;
    watching.renamed = report.renamed;
    if (report.applied) {
      ++watching.applies;
      watching.last_copied = report.applied->copied;
      watching.last_removed = report.applied->removed;
      watching.last_apply_at = now;
      // Applies add onto the counts of the start-up pass. For example, a pass with done=5 followed
      // by an apply of 10 copies shows 15.
      status.to_drive.done += report.applied->copied;
      status.to_drive.failed += report.applied->failed;
      status.drive_copies_removed += report.applied->removed;
    }
    for (const RescanNote& rescan : report.rescans) {
      watching.AddRescan(rescan.folder, rescan.why);
    }
  };
  // An apply is written at once. Other watch reports go through Work's one-second limit.
  if (report.applied) {
    Debug(L"applied: " + std::to_wstring(report.applied->copied) +
          L" copied, " + std::to_wstring(report.applied->removed) +
          L" removed");
    services_.status.Change(fill);
  } else {
    services_.status.Work(fill);
  }
}

SyncEnd SyncApp::End(SyncEnd end) {
  if (EndClearsActiveDrive(end)) {
    table_.registry().WriteSyncString(kActiveDriveValue, L"0");
  }
  return end;
}

void SyncApp::CheckEntries() {
  // entries_ takes the engine's accepted list. Each refused entry is logged and listed as skipped
  // with its reason.
  refused_ = engine_->UseEntries(table_.entries(), services_.path_rules);
  entries_ = engine_->entries();
  for (const RefusedEntry& refused : refused_) {
    services_.event_log.ReportInformation(
        kSyncLogSource, L"entry " + refused.entry + L" skipped: " +
                            std::wstring(EntryRefusalText(refused.reason)));
  }
  services_.status.Change([this](RunStatus& status) {
    status.entries = entries_;
    // The list is replaced whole, so running this again does not repeat its items.
    status.skipped.clear();
    for (const RefusedEntry& refused : refused_) {
      status.skipped.push_back(
          {refused.entry, std::wstring(EntryRefusalText(refused.reason))});
    }
  });
}

void SyncApp::CreateEntryFolders() {
  for (const std::wstring& entry : entries_) {
    // A drive's root ("C:\") is there or is nothing to make.
    if (entry.size() <= kDriveRootLength || engine_->IsFolder(entry)) continue;
    // Failures are left to the pass, which finds the folder missing.
    engine_->CreatePcFolders(entry);
  }
}

void SyncApp::RunPass(PassMode mode) {
  // The counts start from zero with each pass while passes keeps counting, so a second pass shows
  // passes=2 with fresh counts.
  services_.status.Change([mode](RunStatus& status) {
    status.mode = std::wstring(PassModeName(mode));
    ++status.passes;
    status.state = RunState::kPlanning;
    status.to_drive = {};
    status.to_pc = {};
    status.drive_copies_removed = 0;
    status.percent = 0;
    status.pass_end.clear();
  });
  Debug(L"two-way pass, " + std::wstring(PassModeName(mode)) + L" mode");
  // With no pass factory, or with a null runner from it, no pass runs and the status stays at
  // planning with zero counts.
  if (!services_.make_pass) return;
  // Declared before runner, so the runner, which holds a reference to it, is destroyed first.
  PassReporter reporter(services_);
  std::unique_ptr<SyncPassRunner> runner = services_.make_pass(
      SyncPassParts{.engine = *engine_,
                    .registry = table_.registry(),
                    .manager = *manager_,
                    .objects = services_.objects,
                    .answers = answers_,
                    .drive_present = [this] { return table_.ConfigExists(); },
                    .observer = reporter});
  if (runner == nullptr) return;
  // The table's entries, in order: the pass itself passes over those the
  // engine did not accept.
  const PassReport report = runner->Run(mode, table_.entries());
  // The final report goes through Change, so its counts and end are written at once even if the
  // last Work was held back.
  services_.status.Change(
      [&](RunStatus& status) { PassReporter::Fill(report, &status); });
  Debug(L"pass " + std::wstring(PassEndText(report.end)));
}

void SyncApp::Debug(std::wstring_view text) {
  services_.debug.Write(std::wstring(kSyncLogSource) + L": " +
                        std::wstring(text));
}

// A non-null question saves the current state and shows asking. A null one puts the saved state
// back, but only while the status still shows asking, so a stop shown in the meantime stays.
// before_question_ is touched only under the report's lock.
void SyncApp::OnQuestion(const PendingQuestion* question) {
  if (question != nullptr) {
    const int64_t now = services_.status.WallNow();
    services_.status.Change([&](RunStatus& status) {
      before_question_ = status.state;
      status.state = RunState::kAsking;
      status.question = QuestionStatus{std::wstring(question->switch_text),
                                       std::wstring(question->folder), now};
    });
    return;
  }
  services_.status.Change([this](RunStatus& status) {
    if (status.state == RunState::kAsking) status.state = before_question_;
    status.question.reset();
  });
}

}  // namespace korvex
