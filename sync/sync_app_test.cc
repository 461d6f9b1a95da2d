/*
 * Runs SyncApp against a machine built under a fresh folder below /tmp: SetUp points KORVEX_ROOT
 * at it, maps E: to drive_e through a mounts file, fills the settings store and writes the drive's
 * table. Each test arranges the status file, table or registry, then calls Run, which builds a new
 * SyncApp whose pass runner records a PassCall, runs the test's `during_` hook and returns
 * `report_out_`. The run status report parses every text the app writes into `written_`, and
 * ManagerDouble records each start of the manager and runs the test's scripted effect. A start-up
 * pass requests a stop unless `keep_watching_` is set, so watching ends at once with
 * kWatchStopped.
 */
#include "sync/sync_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_named_objects.h"
#include "platform/testing/fake_sessions.h"
#include "platform/testing/recording_event_log.h"
#include "platform/text.h"
#include "sync/entries_header.h"
#include "sync/sync_config_file.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

constexpr RegistryHive kHklm = RegistryHive::kLocalMachine;
// Eleven characters long, so it counts as an identity, unlike the six-character "PC-042" below;
// its folder on the drive is KorSync\TS_KS_W\<id>.
constexpr wchar_t kId[] = L"PC-ANN-0042";
// Passed to Run and returned by ProgramPath; the start-up is expected to store it as
// "KorSyncPath".
constexpr wchar_t kProgram[] = L"Z:\\opt\\korvex\\bin\\KorSync";
// What manager_command() and the recorded program start are expected to be, given the install path
// "C:\Korvex\" that SetUp writes.
constexpr wchar_t kManager[] = L"C:\\Korvex\\ManagerApp\\KorUtilities.exe";

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first and truncates, so it both creates and overwrites.
void PutHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every path below a host folder with its content, for telling that
// nothing changed.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> paths;
  // With the error_code form a missing folder gives the end iterator, so Tree of an absent folder
  // is an empty set instead of an exception.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); ++it) {
    // A file records "relative=content" and a folder "relative=/", so added, removed and changed
    // files all alter the set.
    paths.insert(fs::relative(it->path(), folder).string() + "=" +
                 (it->is_regular_file() ? ReadHost(it->path()) : "/"));
  }
  return paths;
}

// Sleeps a hundredth of what is asked: the run monitor and the watch loop
// go round at their pace, only faster.
class FastClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override {
    // Integer division of milliseconds: 2000 ms sleeps 20 ms, and anything under 100 ms sleeps not
    // at all, while Now stays real time.
    std::this_thread::sleep_for(duration / 100);
  }
};

class QuietDebug final : public DebugOutput {
 public:
  // Drops every debug line.
  void Write(std::wstring_view) override {}
};

// The manager application: each start is recorded and runs what the test
// scripted for it (the manager's effect), then has ended.
class ManagerDouble final : public Processes {
 public:
  // A process that has already finished: Wait succeeds at once with exit code 0 whatever timeout
  // it gets, so the app never blocks on the manager.
  class Ended final : public Process {
   public:
    ProcessId Id() const override { return 77; }
    Win32Error Wait(uint32_t, uint32_t* exit_code) override {
      if (exit_code != nullptr) *exit_code = 0;
      return kErrorSuccess;
    }
  };

  // Program and parameters are recorded before start_error is checked, so a failed start still
  // shows one recorded switch.
  Win32Error Start(const ProgramStart& start,
                   std::unique_ptr<Process>* process) override {
    programs.push_back(start.program);
    switches.push_back(start.parameters);
    if (start_error != kErrorSuccess) return start_error;
    // The scripted effect runs before Start returns, so a table rewritten here is on the drive by
    // the time the app reads it again.
    if (on_start) on_start(start.parameters);
    *process = std::make_unique<Ended>();
    return kErrorSuccess;
  }
  // Opening through the shell always fails with file-not-found; the other calls succeed and do
  // nothing.
  Win32Error ShellOpen(std::wstring_view, std::wstring_view,
                       std::wstring_view) override {
    return kErrorFileNotFound;
  }
  Win32Error ListProcesses(std::vector<ProcessEntry>*) override {
    return kErrorSuccess;
  }
  Win32Error Terminate(ProcessId, uint32_t) override { return kErrorSuccess; }
  ProcessId CurrentProcessId() override { return 4242; }
  std::wstring ProgramPath() override { return kProgram; }
  // Matches the computer name in every record the tests write for this computer.
  std::wstring ComputerName() override { return L"ANNSPC"; }

  // Any value but success makes Start fail after recording the call.
  Win32Error start_error = kErrorSuccess;
  // Gets the start's parameters, e.g. " -syncdest" for the setup or " -syncreplace 4" for a
  // question.
  std::function<void(const std::wstring& switch_text)> on_start;
  std::vector<std::wstring> programs;
  std::vector<std::wstring> switches;
};

// What the pass saw when it ran.
struct PassCall {
  PassMode mode = PassMode::kSingle;
  // The table's entries, and those the engine accepted.
  std::vector<std::wstring> entries;
  // Engine entries at the time of the pass: the subset that survived the main phase's checks.
  std::vector<std::wstring> accepted;
  AnswerPair add;
  AnswerPair replace;
  // Read when the pass starts, so a case can see "2" already turned into "0" before its pass.
  std::string status_file;  // the status file's bytes
  std::wstring active_drive;
  // drive_present() when the pass began, before `during_` runs.
  bool drive_present = false;
};

// A machine with the sync drive E: (<root>/drive_e) chosen, this
// computer's identity and a table on the drive that lists C:\Data for it;
// KorSyncState is 1.
class SyncAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created folder's name
    // afterwards.
    char pattern[] = "/tmp/korvex-syncapp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Overwrites any KORVEX_ROOT inherited from the environment; TearDown removes it again.
    setenv("KORVEX_ROOT", pattern, 1);
    e_ = root_ / "drive_e";
    fs::create_directories(root_ / "drive_c" / "Data");
    fs::create_directories(e_);
    // One mount line, "E:<tab><host path><tab>fixed", making drive_e the sync drive E:.
    std::ofstream(root_ / "mounts") << "E:\t" << e_.string() << "\tfixed\n";
    files_ = posix::NewPosixFileSystem(nullptr);
    store_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*store_);
    // The second argument is a fixed time that the question status later echoes; each written text
    // is parsed and appended under the mutex, the same lock Written() takes to copy the list.
    report_ = std::make_unique<RunStatusReport>(
        clock_, [] { return int64_t{1718000000}; },
        [this](const std::string& text) {
          RunStatus status;
          ParseRunStatus(text, &status);
          std::lock_guard<std::mutex> lock(mutex_);
          written_.push_back(status);
        });
    // Drive E chosen, this computer's identity, KorSyncState 1.
    Registry(L"E", kId, 1);
    // The suite key with its install path, from which the manager's command is expected to follow.
    ASSERT_EQ(store_->CreateKey(kHklm, kSuiteKey, nullptr), kErrorSuccess);
    ASSERT_EQ(store_->WriteString(kHklm, kSuiteKey, kInstallPathValue,
                                  L"C:\\Korvex\\"),
              kErrorSuccess);
    // The header record carries empty "<> <>" slots that the run fills with the console user and
    // that user's documents folder; the second record is the one entry.
    Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
            {kId, L"ANNSPC", L"C:\\Data"}});
  }

  void TearDown() override {
    // The app goes first as it holds references to the services; the registry wrapper goes before
    // the store it was built on.
    app_.reset();
    report_.reset();
    registry_.reset();
    store_.reset();
    unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  void Registry(const std::wstring& drive, const std::wstring& id,
                uint32_t state) {
    ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, drive),
              kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, id), kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, state),
              kErrorSuccess);
  }
  void Config(const std::vector<ConfigRecord>& records) {
    ASSERT_EQ(SyncConfigFile(*files_, L"E:\\.KorSyncConfig")
                  .Write({L"KorSync table", records}),
              kErrorSuccess);
  }
  // The status file lies in this identity's staging folder; its parent is what the main phase
  // clears.
  fs::path StatusFile(const std::wstring& id = kId) {
    return e_ / "KorSync" / "TS_KS_W" / EncodeUtf8(id) / ".colstatus";
  }
  void Status(const std::wstring& text, const std::wstring& id = kId) {
    // Stored as UTF-16LE, the encoding the expectations compare against.
    PutHost(StatusFile(id), EncodeUtf16Le(text));
  }
  std::wstring ActiveDrive() {
    return registry_->ReadSyncString(kActiveDriveValue);
  }

  // One run with a pass that records what it saw and then does `during`;
  // a start-up pass ends the watching that follows it unless `during`
  // says otherwise.
  SyncEnd Run() {
    // A new SyncApp each call replaces the last one, so app_ accessors describe the latest run;
    // `notification` stays null, so watching only waits for its end.
    app_ = std::make_unique<SyncApp>(
        SyncAppServices{.files = *files_,
                        .settings = *store_,
                        .sessions = sessions_,
                        .processes = processes_,
                        .objects = objects_,
                        .clock = clock_,
                        .event_log = event_log_,
                        .debug = debug_,
                        .status = *report_,
                        .path_rules = rules_,
                        .make_pass =
                            [this](const SyncPassParts& parts) {
                              return std::make_unique<Pass>(*this, parts);
                            }},
        flags_);
    return app_->Run(kProgram);
  }

  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<RunStatus> Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

  class Pass final : public SyncPassRunner {
   public:
    Pass(SyncAppTest& test, const SyncPassParts& parts)
        : test_(test), parts_(parts) {}
    PassReport Run(PassMode mode,
                   const std::vector<std::wstring>& entries) override {
      // Everything is captured as the pass starts, before `during_`, so later changes by the hook
      // do not show in the PassCall.
      test_.passes_.push_back({mode, entries, parts_.engine.entries(),
                               parts_.answers.add, parts_.answers.replace,
                               ReadHost(test_.StatusFile()),
                               test_.ActiveDrive(), parts_.drive_present()});
      if (test_.during_) test_.during_(parts_);
      // Only start-up passes are followed by watching; stopping here makes that watching end with
      // kWatchStopped, and a single pass is left alone.
      if (mode == PassMode::kStartUp && !test_.keep_watching_) {
        test_.flags_.RequestStop();
      }
      // The fixture's report with the mode replaced by the one asked for.
      PassReport report = test_.report_out_;
      report.mode = mode;
      return report;
    }

   private:
    SyncAppTest& test_;
    // Kept by value for the runner's lifetime; its observer, manager, engine and answers are used
    // inside `during_`.
    const SyncPassParts parts_;
  };

  fs::path root_;
  fs::path e_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SyncRegistry> registry_;
  korvex::testing::FakeSessions sessions_;
  ManagerDouble processes_;
  korvex::testing::FakeNamedObjects objects_;
  FastClock clock_;
  korvex::testing::RecordingEventLog event_log_;
  QuietDebug debug_;
  std::mutex mutex_;
  std::vector<RunStatus> written_;
  std::unique_ptr<RunStatusReport> report_;
  SyncRunFlags flags_;
  // The Windows and System folders: C:\Windows\Temp must be refused by the main phase.
  const PathRules rules_{L"C:\\Windows", L"C:\\Windows\\system32"};
  std::unique_ptr<SyncApp> app_;

  std::vector<PassCall> passes_;
  std::function<void(const SyncPassParts&)> during_;
  bool keep_watching_ = false;
  // What the pass returns.
  PassReport report_out_;
};

TEST_F(SyncAppTest, TheStatusFileChoosesTheRun) {
  const std::string kOne = EncodeUtf16Le(L"1");
  const struct {
    const char* what;
    std::optional<std::wstring> status;  // none: no status file
    SyncEnd end;
    std::optional<PassMode> mode;
    std::string status_at_pass;  // the file's bytes when the pass ran
    AnswerPair add;
    std::string status_after;
    std::wstring active_drive_after;
  } kCases[] = {
      {"0: nothing", L"0", SyncEnd::kStatusZero, std::nullopt, "", AnswerPair{},
       EncodeUtf16Le(L"0"), L"0"},
      {"1: a start-up pass, then watching", L"1", SyncEnd::kWatchStopped,
       PassMode::kStartUp, kOne, AnswerPair{}, kOne, L"E"},
      {"2: status 0 first, then one pass", L"2", SyncEnd::kOnePassDone,
       PassMode::kSingle, EncodeUtf16Le(L"0"), AnswerPair{},
       EncodeUtf16Le(L"0"), L"0"},
      {"3: status 1, missing files taken without asking", L"3",
       SyncEnd::kWatchStopped, PassMode::kStartUp, kOne, AnswerPair{1, 1}, kOne,
       L"E"},
      {"any other text as 1", L"7", SyncEnd::kWatchStopped, PassMode::kStartUp,
       EncodeUtf16Le(L"7"), AnswerPair{}, EncodeUtf16Le(L"7"), L"E"},
      {"no status file reads as 1", std::nullopt, SyncEnd::kWatchStopped,
       PassMode::kStartUp, "<none>", AnswerPair{}, "<none>", L"E"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    // Clears the status file and staging folder so each case starts with only what it writes.
    fs::remove_all(e_ / "KorSync");
    // Earlier cases write "ActiveDrive" "0" and leave the stop raised, and the app never lowers
    // it, so both are reset for each case.
    Registry(L"E", kId, 1);
    flags_.stop = 0;
    flags_.idle_seconds = 0;
    passes_.clear();
    if (test.status) Status(*test.status);

    EXPECT_EQ(Run(), test.end);
    // E.g. "2": the status becomes "0" before the single pass, so the pass sees "0" and
    // ActiveDrive ends as "0"; "3": status "1" and missing files added both ways, add {1, 1}.
    if (test.mode) {
      ASSERT_EQ(passes_.size(), 1u);
      EXPECT_EQ(passes_[0].mode, *test.mode);
      EXPECT_EQ(passes_[0].status_file, test.status_at_pass);
      EXPECT_EQ(passes_[0].add, test.add);
      EXPECT_EQ(passes_[0].replace, AnswerPair{});
      EXPECT_EQ(passes_[0].entries, std::vector<std::wstring>{L"C:\\Data"});
      EXPECT_EQ(passes_[0].active_drive, L"E");
    } else {
      EXPECT_TRUE(passes_.empty());
    }
    // The status file after the run: rewritten for "2" and "3", left as it was otherwise, still
    // absent when it was absent.
    EXPECT_EQ(ReadHost(StatusFile()), test.status_after);
    EXPECT_EQ(ActiveDrive(), test.active_drive_after);
  }
}

// Each way to end before a pass, and what "ActiveDrive" holds after it.
TEST_F(SyncAppTest, RunsThatEndBeforeAnyPass) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    SyncEnd end;
    std::wstring active_drive_after;
  } kCases[] = {
      {"no configuration file", [this] { fs::remove(e_ / ".KorSyncConfig"); },
       SyncEnd::kNoConfiguration, L"0"},
      {"an empty configuration file",
       [this] { PutHost(e_ / ".KorSyncConfig", ""); },
       SyncEnd::kNoConfiguration, L"0"},
      {"no drive chosen", [this] { Registry(L"0", kId, 1); },
       SyncEnd::kNoConfiguration, L"0"},
      {"an ActiveDrive that is not one letter reads as none",
       [this] { Registry(L"E:", kId, 1); }, SyncEnd::kNoConfiguration, L"0"},
      {"only a header for this computer",
       [this] {
         Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "}});
       },
       SyncEnd::kNoEntries, L"0"},
      {"a stop request before the work began",
       [this] {
         Status(L"2");
         flags_.RequestStop();
       },
       SyncEnd::kStopped, L"E"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    // A fresh drive and table for each case, since several cases delete or replace the
    // configuration file.
    fs::remove_all(e_);
    fs::create_directories(e_);
    Registry(L"E", kId, 1);
    Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
            {kId, L"ANNSPC", L"C:\\Data"}});
    flags_.stop = 0;
    flags_.idle_seconds = 0;
    passes_.clear();
    // Runs after the reset so it can undo any part of it, e.g. the stop request or the registry
    // values.
    test.arrange();

    EXPECT_EQ(Run(), test.end);
    EXPECT_TRUE(passes_.empty());
    // Only the stop keeps "E"; every other end here writes "0".
    EXPECT_EQ(ActiveDrive(), test.active_drive_after);
  }
  // The stop left the status file as it was: the pass it asks for is
  // still to come.
  EXPECT_EQ(ReadHost(StatusFile()), EncodeUtf16Le(L"2"));
}

// An identity that is too short, or one that would lead a path out of the
// identity root, is no identity: nothing on the drive is touched, however
// the drive's table lists it.
TEST_F(SyncAppTest, AnIdentityThatCannotNameAFolderSyncsNothing) {
  for (const std::wstring id :
       {L"PC-042", L"..\\..\\..", L"ANN\\..\\..\\PC", L"PC-ANN-0042."}) {
    SCOPED_TRACE(EncodeUtf8(id));
    fs::remove_all(e_);
    fs::create_directories(e_);
    Registry(L"E", id, 1);
    Config({{id, L"ANNSPC", L"KorSync Entries : <> <> "},
            {id, L"ANNSPC", L"C:\\Data"}});
    // Files inside and beside the staging area: the Tree comparison proves no folder was cleared
    // or made.
    PutHost(e_ / "KorSync" / "Data" / "keep.txt", "keep");
    PutHost(e_ / "KorSync" / "TS_KS_W" / "other" / "keep.txt", "keep");
    passes_.clear();
    const std::set<std::string> before = Tree(e_);

    EXPECT_EQ(Run(), SyncEnd::kNoIdentity);
    EXPECT_TRUE(passes_.empty());
    EXPECT_EQ(ActiveDrive(), L"0");
    EXPECT_EQ(Tree(e_), before);
  }
  // Six characters count as missing even when the table has no records of
  // it: the setup asks, and the run still ends without a pass.
  fs::remove_all(e_);
  fs::create_directories(e_);
  Registry(L"E", L"PC-042", 1);
  flags_.stop = 0;
  flags_.idle_seconds = 0;
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  processes_.on_start = [this](const std::wstring&) {
    Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"},
            {L"PC-042", L"ANNSPC", L"C:\\Data"}});
  };
  EXPECT_EQ(Run(), SyncEnd::kNoIdentity);
  EXPECT_TRUE(passes_.empty());
}

TEST_F(SyncAppTest, ADriveWithoutThisComputerAsksTheManagerForItsFolders) {
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  // Checks that it was asked with the setup switch, then adds this computer's header and entry, as
  // the manager would.
  processes_.on_start = [this](const std::wstring& switch_text) {
    ASSERT_EQ(switch_text, kSyncDestSwitch);
    // The start-up already told the manager that this computer may not
    // run yet.
    EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 0u);
    Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"},
            {kId, L"ANNSPC", L"KorSync Entries : <> <> "},
            {kId, L"ANNSPC", L"C:\\Data"}});
  };

  // Once the table lists this computer the run goes on to a start-up pass and watching.
  EXPECT_EQ(Run(), SyncEnd::kWatchStopped);
  EXPECT_EQ(processes_.switches, std::vector<std::wstring>{L" -syncdest"});
  EXPECT_EQ(processes_.programs, std::vector<std::wstring>{kManager});
  // The setup sets KorSyncState back to 1 after the manager added the entries.
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 1u);
  ASSERT_EQ(passes_.size(), 1u);
  EXPECT_EQ(passes_[0].mode, PassMode::kStartUp);
  // Missing files go both ways without a question; newer ones still ask.
  EXPECT_EQ(passes_[0].add, (AnswerPair{1, 1}));
  EXPECT_EQ(passes_[0].replace, AnswerPair{});
  EXPECT_EQ(passes_[0].entries, std::vector<std::wstring>{L"C:\\Data"});
}

TEST_F(SyncAppTest, TheSetupThatAddsNothingLeavesNothingToSync) {
  // No on_start: the manager changes nothing, so this computer still has no entries.
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  EXPECT_EQ(Run(), SyncEnd::kNoEntries);
  EXPECT_EQ(processes_.switches, std::vector<std::wstring>{L" -syncdest"});
  // KorSyncState stays 0, the value the setup wrote before asking.
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 0u);
  EXPECT_TRUE(passes_.empty());
  EXPECT_EQ(ActiveDrive(), L"0");
}

// Without a manager application the setup cannot ask, and the run ends
// there, leaving the drive chosen.
TEST_F(SyncAppTest, NoManagerApplicationEndsTheRun) {
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  // Start fails, recorded once, and the run ends without writing "ActiveDrive" "0".
  processes_.start_error = kErrorFileNotFound;
  EXPECT_EQ(Run(), SyncEnd::kSetupNotStarted);
  EXPECT_EQ(processes_.switches.size(), 1u);
  EXPECT_TRUE(passes_.empty());
  EXPECT_EQ(ActiveDrive(), L"E");
}

TEST_F(SyncAppTest, TheStartUpWritesWhatTheManagerReads) {
  // Values left from an earlier run, which the start-up is expected to reset or replace.
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncnowPercentValue, 100),
            kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncString(kSyncnowFilenameValue, L"C:\\old"),
            kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncWaitTimeValue, 0), kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncTableSizeValue, 20000),
            kErrorSuccess);
  Status(L"2");
  EXPECT_EQ(Run(), SyncEnd::kOnePassDone);
  EXPECT_EQ(registry_->ReadSyncString(kSyncPathValue), kProgram);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncnowPercentValue), 0u);
  EXPECT_EQ(registry_->ReadSyncString(kSyncnowFilenameValue), L"");
  EXPECT_EQ(app_->manager_command(), kManager);
  // The stored wait time 0 and table size 20000 are not taken as they are: the app reports 2 and
  // 1024.
  EXPECT_EQ(app_->sync_wait_time(), 2u);
  EXPECT_EQ(app_->sync_table_size(), 1024u);
}

// The header names the console user and that user's documents folder, and
// a documents entry becomes a folder in it.
TEST_F(SyncAppTest, DocumentsEntriesFollowTheConsoleUser) {
  ASSERT_EQ(
      store_->CreateKey(
          kHklm, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", nullptr),
      kErrorSuccess);
  ASSERT_EQ(store_->WriteString(
                kHklm, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                L"CurrentVersion", L"5.1"),
            kErrorSuccess);
  // User carl with home Z:\home\carl logged on to session 6, which is the console session.
  sessions_.AddUser({L"carl", 1002, L"Z:\\home\\carl"}, {L"6"});
  sessions_.SetConsole(ConsoleSession{L"6", 1002});
  Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
          {kId, L"ANNSPC", L"<MYDOCUMENTS>\\Projects"},
          {kId, L"ANNSPC", L"C:\\Data"}});
  Status(L"2");

  EXPECT_EQ(Run(), SyncEnd::kOnePassDone);
  ASSERT_EQ(passes_.size(), 1u);
  // The documents placeholder becomes a folder in carl's Documents and keeps the table's order.
  EXPECT_EQ(passes_[0].entries,
            (std::vector<std::wstring>{L"Z:\\home\\carl\\Documents\\Projects",
                                       L"C:\\Data"}));
  EXPECT_EQ(app_->my_documents_path(), L"Z:\\home\\carl\\Documents");
  SyncConfig config;
  ASSERT_TRUE(SyncConfigFile(*files_, L"E:\\.KorSyncConfig").Read(&config));
  const ConfigRecord* header = FindEntriesHeader(config, kId);
  ASSERT_NE(header, nullptr);
  // The run writes the console user and documents folder back into this computer's header on the
  // drive.
  EXPECT_EQ(header->text,
            L"KorSync Entries : <carl> <Z:\\home\\carl\\Documents> ");
}

// Entries that could not stay inside the drive's sync folder, or that
// name a place of the system, are left out and logged; the staging folder
// is emptied but for the status file; missing entry folders are made.
TEST_F(SyncAppTest, TheMainPhasePreparesTheDriveAndTheEntries) {
  // Seven entries: only C:\Data and C:\New\Deep\Folder are meant to pass; the others are a
  // documents entry with no console user, a network path, a path on the drive's own sync folder,
  // Z:\etc and a Windows subfolder.
  Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
          {kId, L"ANNSPC", L"<MYDOCUMENTS>\\Projects"},
          {kId, L"ANNSPC", L"\\\\server\\share\\Data"},
          {kId, L"ANNSPC", L"E:\\KorSync\\Data"},
          {kId, L"ANNSPC", L"Z:\\etc"},
          {kId, L"ANNSPC", L"C:\\Windows\\Temp"},
          {kId, L"ANNSPC", L"C:\\Data"},
          {kId, L"ANNSPC", L"C:\\New\\Deep\\Folder"}});
  Status(L"2");
  const fs::path staging = StatusFile().parent_path();
  // A half copy in a subfolder, a leftover file, and the status file's name in capitals.
  PutHost(staging / "Data" / "half.txt", "half a copy");
  PutHost(staging / "left.tmp", "left");
  PutHost(staging / ".COLSTATUS", "capitals");

  EXPECT_EQ(Run(), SyncEnd::kOnePassDone);
  ASSERT_EQ(passes_.size(), 1u);
  // The pass gets the table's entries and passes over those the engine
  // did not accept.
  EXPECT_EQ(passes_[0].entries.size(), 7u);
  EXPECT_EQ(passes_[0].accepted,
            (std::vector<std::wstring>{L"C:\\Data", L"C:\\New\\Deep\\Folder"}));
  EXPECT_EQ(app_->entries(), passes_[0].accepted);
  // The missing levels New, Deep and Folder are made on drive C:.
  EXPECT_TRUE(fs::is_directory(root_ / "drive_c" / "New" / "Deep" / "Folder"));
  std::vector<std::wstring> skipped;
  for (const RefusedEntry& refused : app_->refused_entries()) {
    skipped.push_back(refused.entry);
  }
  // With no console user, "<MYDOCUMENTS>\Projects" turns into "\Projects" and is refused as
  // lacking a drive letter.
  EXPECT_EQ(skipped,
            (std::vector<std::wstring>{
                L"\\Projects", L"\\\\server\\share\\Data", L"E:\\KorSync\\Data",
                L"Z:\\etc", L"C:\\Windows\\Temp"}));
  const RunStatus status = report_->Snapshot();
  ASSERT_EQ(status.skipped.size(), 5u);
  EXPECT_EQ(status.skipped[0],
            (LeftOut{L"\\Projects", L"not a full path with a drive letter"}));
  const std::vector<std::wstring> logged = event_log_.Texts();
  // One log line per refused entry, in table order, so index 3 is Z:\etc.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3], L"entry Z:\\etc skipped: in the system's own folders");

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(staging)) {
    left.push_back(entry.path().filename().string());
  }
  // Only the exact lower-case name survives; ".COLSTATUS" is removed with the rest.
  EXPECT_EQ(left, std::vector<std::string>{".colstatus"});
}

// The run status follows the run: its entries, the pass's states, a
// question while it waits, and what the pass counted and dropped, which
// also goes to the log.
TEST_F(SyncAppTest, TheRunStatusShowsThePassAndItsQuestion) {
  Status(L"2");
  PassReport copying;
  copying.phase = PassPhase::kCopying;
  // Counts for each direction; the final report keeps to_drive and changes to_pc, so the last
  // status shows the final values.
  copying.to_drive = {2, 1, 1, 0, 0};
  copying.to_pc = {1, 0, 0, 0, 0};
  copying.percent = 50;
  report_out_ = copying;
  report_out_.phase = PassPhase::kEnded;
  report_out_.end = PassEnd::kCompleted;
  report_out_.to_pc = {1, 1, 0, 0, 0};
  report_out_.drive_copies_removed = 3;
  report_out_.percent = 100;
  std::vector<RunStatus> during_question;
  // The manager is started for the question, so this snapshot shows the run while it waits for an
  // answer.
  processes_.on_start = [&](const std::wstring&) {
    during_question.push_back(report_->Snapshot());
  };
  during_ = [&](const SyncPassParts& parts) {
    // An empty report first, which the run status is expected to show as planning, then the
    // copying report at 50 percent.
    parts.observer.OnReport(PassReport{});
    parts.observer.OnReport(copying);
    // The question goes through the manager; the snapshot taken in on_start carries its switch,
    // entry and the fixed time.
    parts.manager.Ask(L" -syncreplace 4", L"C:\\Data");
    // A failed copy with error 5 and a letter-case clash: both end in the run status and in the
    // log.
    parts.observer.OnError({CopyDirection::kToDrive, L"C:\\Data\\locked.doc",
                            CopyOutcome::kFailed, 5});
    parts.observer.OnIgnored(L"C:\\Data\\Report.doc",
                             PassIgnored::kLetterCaseClash);
  };

  EXPECT_EQ(Run(), SyncEnd::kOnePassDone);
  ASSERT_EQ(during_question.size(), 1u);
  EXPECT_EQ(during_question[0].state, RunState::kAsking);
  ASSERT_TRUE(during_question[0].question.has_value());
  EXPECT_EQ(*during_question[0].question,
            (QuestionStatus{L" -syncreplace 4", L"C:\\Data", 1718000000}));
  EXPECT_EQ(during_question[0].percent, 50u);

  std::vector<RunState> states;
  for (const RunStatus& status : Written()) {
    // Collapses repeated writes of the same state into one, so only changes of state are compared.
    if (states.empty() || states.back() != status.state) {
      states.push_back(status.state);
    }
  }
  // The run may go on to "stopping" before the last write of the paced
  // status, depending on how fast this machine is.
  if (states.size() == 6 && states.back() == RunState::kStopping) {
    states.pop_back();
  }
  EXPECT_EQ(states,
            (std::vector<RunState>{RunState::kSetup, RunState::kPlanning,
                                   RunState::kCopying, RunState::kAsking,
                                   RunState::kCopying}));
  const RunStatus last = report_->Snapshot();
  EXPECT_EQ(last.drive, L"E");
  EXPECT_EQ(last.identity, kId);
  EXPECT_EQ(last.mode, L"single");
  EXPECT_EQ(last.passes, 1u);
  EXPECT_EQ(last.entries, std::vector<std::wstring>{L"C:\\Data"});
  EXPECT_EQ(last.to_drive, (DirectionCounts{2, 1, 1, 0, 0}));
  EXPECT_EQ(last.to_pc, (DirectionCounts{1, 1, 0, 0, 0}));
  EXPECT_EQ(last.drive_copies_removed, 3u);
  EXPECT_EQ(last.percent, 100u);
  EXPECT_EQ(last.pass_end, L"completed");
  // The question is cleared once the pass goes on.
  EXPECT_FALSE(last.question.has_value());
  EXPECT_EQ(last.errors,
            (std::vector<DroppedError>{{L"C:\\Data\\locked.doc", 5}}));
  ASSERT_EQ(last.ignored.size(), 1u);
  EXPECT_EQ(last.ignored[0].path, L"C:\\Data\\Report.doc");
  EXPECT_TRUE(last.HadFailures());
  const std::vector<korvex::testing::LoggedEntry> logged = event_log_.Entries();
  // The failed copy and the ignored file are logged, nothing else.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], (korvex::testing::LoggedEntry{
                           true, L"KorSync",
                           L"copy to the drive of C:\\Data\\locked.doc failed: "
                           L"error 5"}));
  EXPECT_EQ(logged[1].text,
            L"C:\\Data\\Report.doc left alone: another name in its folder "
            L"differs only in letter case");
}

// While the program watches, the registry stops it (the run monitor), and
// so does a drive whose configuration file disappears.
TEST_F(SyncAppTest, WatchingEndsOnTheRegistryOrWithTheDrive) {
  // The pass does not stop the run; writing KorSyncState 0 during the pass lets the run monitor
  // end watching.
  keep_watching_ = true;
  during_ = [this](const SyncPassParts&) {
    registry_->WriteSyncNumber(kSyncStateValue, 0);
  };
  EXPECT_EQ(Run(), SyncEnd::kWatchStopped);
  EXPECT_TRUE(flags_.Stopped());
  // The monitor sets idle_seconds to -1 when it stops the run.
  EXPECT_EQ(flags_.idle_seconds, -1);
  EXPECT_EQ(report_->Snapshot().state, RunState::kStopping);
  // A watch that ends on a stop does not clear the drive.
  EXPECT_EQ(ActiveDrive(), L"E");

  Registry(L"E", kId, 1);
  flags_.stop = 0;
  flags_.idle_seconds = 0;
  // Removing the configuration file during the pass makes drive_present() false at once and ends
  // the following watch with kConfigGone, without a stop request.
  during_ = [this](const SyncPassParts& parts) {
    EXPECT_TRUE(parts.drive_present());
    fs::remove(e_ / ".KorSyncConfig");
    EXPECT_FALSE(parts.drive_present());
  };
  EXPECT_EQ(Run(), SyncEnd::kConfigGone);
  EXPECT_FALSE(flags_.Stopped());
  EXPECT_EQ(report_->Snapshot().state, RunState::kIdle);
}

}  // namespace
}  // namespace korvex
