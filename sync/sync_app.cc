#include "sync/sync_app.h"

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

std::wstring ErrorText(Win32Error code) { return std::to_wstring(code); }

// The length of "C:".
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
  return L"ended";
}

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
class SyncApp::PassReporter final : public SyncPassObserver {
 public:
  explicit PassReporter(const SyncAppServices& services)
      : services_(services) {}

  void Planning() override {
    services_.status.Change(
        [](RunStatus& status) { status.state = RunState::kPlanning; });
  }

  void Progress(const PassCounts& counts, uint32_t percent,
                std::wstring_view file) override {
    bool first = false;
    services_.status.Work([&](RunStatus& status) {
      if (status.state == RunState::kPlanning) first = true;
      status.counts = counts;
      status.percent = percent;
      status.file = std::wstring(file);
    });
    if (first) services_.status.SetState(RunState::kCopying);
  }

  void DroppedError(std::wstring_view path, Win32Error code) override {
    services_.event_log.ReportError(
        kSyncLogSource,
        L"error " + ErrorText(code) + L" at " + std::wstring(path));
    services_.status.Work(
        [&](RunStatus& status) { status.AddError(path, code); });
  }

  void Ignored(std::wstring_view path, std::wstring_view why) override {
    services_.event_log.ReportInformation(
        kSyncLogSource,
        std::wstring(path) + L" left alone: " + std::wstring(why));
    services_.status.Work(
        [&](RunStatus& status) { status.AddIgnored(path, why); });
  }

 private:
  const SyncAppServices& services_;
};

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
  // The flags start at 0 with the object; a stop that came meanwhile
  // stays.
  answers_ = AnswerFlags();
  if (std::optional<SyncEnd> end = FirstTimeSetup()) return *end;
  return MainPhase();
}

void SyncApp::Initialise() {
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
  drive_sync_folder_ = table_.drive_sync_folder();
  my_doc_folder_ = table_.my_doc_folder();
  my_documents_path_ = table_.my_documents_path();
  my_documents_length_ = my_documents_path_.size();
  manager_command_ = ManagerCommand(table_.registry().ReadInstallPath());
  sync_wait_time_ = ReadSyncWaitTime(table_.registry());
  sync_table_size_ = ReadSyncTableSize(table_.registry());
  manager_ = std::make_unique<ManagerApplication>(
      services_.processes, services_.files, table_.registry(), manager_command_,
      flags_.stop,
      [this](const PendingQuestion* question) { OnQuestion(question); });
  services_.status.Change([this](RunStatus& status) {
    status.drive = table_.active_drive();
    status.identity = table_.sync_id();
  });
}

std::optional<SyncEnd> SyncApp::FirstTimeSetup() {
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
  if (status == kStatusNothing) return End(SyncEnd::kStatusZero);
  if (table_.LoadEntries(true) == 0) return End(SyncEnd::kNoEntries);
  CheckEntries();
  // A stop that came during the start-up leaves the status file as it
  // was: the run it asks for has not happened.
  if (flags_.Stopped()) return End(SyncEnd::kStopped);
  CreateEntryFolders();

  if (status == kStatusOnePass) {
    table_.WriteStatus(kStatusNothing);
    RunPass(PassMode::kSingle);
    return End(SyncEnd::kOnePassDone);
  }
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
  WatchLoop watch(flags_, services_.clock,
                  [this] { return table_.ConfigExists(); });
  return End(watch.Run() == WatchEnd::kStopped ? SyncEnd::kWatchStopped
                                               : SyncEnd::kConfigGone);
}

SyncEnd SyncApp::End(SyncEnd end) {
  if (EndClearsActiveDrive(end)) {
    table_.registry().WriteSyncString(kActiveDriveValue, L"0");
  }
  return end;
}

void SyncApp::CheckEntries() {
  refused_ = engine_->UseEntries(table_.entries(), services_.path_rules);
  entries_ = engine_->entries();
  for (const RefusedEntry& refused : refused_) {
    services_.event_log.ReportInformation(
        kSyncLogSource, L"entry " + refused.entry + L" skipped: " +
                            std::wstring(EntryRefusalText(refused.reason)));
  }
  services_.status.Change([this](RunStatus& status) {
    status.entries = entries_;
    status.skipped.clear();
    for (const RefusedEntry& refused : refused_) {
      status.skipped.push_back(
          {refused.entry, std::wstring(EntryRefusalText(refused.reason))});
    }
  });
}

void SyncApp::CreateEntryFolders() {
  for (const std::wstring& entry : entries_) {
    // A drive's root ("C:") is there or is nothing to make.
    if (entry.size() <= kDriveRootLength || engine_->IsFolder(entry)) continue;
    // Failures are left to the pass, which finds the folder missing.
    engine_->CreatePcFolders(entry);
  }
}

void SyncApp::RunPass(PassMode mode) {
  services_.status.Change([mode](RunStatus& status) {
    status.mode = std::wstring(PassModeName(mode));
    ++status.passes;
    status.state = RunState::kPlanning;
    status.counts = PassCounts();
    status.percent = 0;
    status.file.clear();
  });
  Debug(L"two-way pass, " + std::wstring(PassModeName(mode)) + L" mode");
  if (!services_.make_pass) return;
  std::unique_ptr<SyncPassRunner> runner =
      services_.make_pass(SyncPassParts{.table = table_,
                                        .engine = *engine_,
                                        .entries = entries_,
                                        .manager = *manager_,
                                        .objects = services_.objects,
                                        .answers = answers_});
  if (runner == nullptr) return;
  PassReporter reporter(services_);
  const PassCounts counts = runner->Run(mode, flags_.stop, reporter);
  services_.status.Change([&](RunStatus& status) { status.counts = counts; });
}

void SyncApp::Debug(std::wstring_view text) {
  services_.debug.Write(std::wstring(kSyncLogSource) + L": " +
                        std::wstring(text));
}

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
