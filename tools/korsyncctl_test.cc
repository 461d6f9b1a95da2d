/*
 * Tests korsyncctl against a temporary machine root named by KORVEX_ROOT. In that root a mount
 * file maps E: to a host folder, the settings store holds the drive, identity and state, and a
 * configuration file sits on the drive. A lock whose holder the test sets and a clock that only
 * counts sleeps take the place of the process and of time. Run() builds a host whose run status
 * reader takes successive entries from a deque, and returns the exit code with stdout and stderr
 * joined. The cases cover DescribeNextStart, status, prompt, the watch output on plain and
 * terminal output, the table, IgnoredRecordsOf and bad command lines.
 */
#include "tools/korsyncctl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"
#include "sync/run_status.h"
#include "sync/sync_config_file.h"
#include "sync/sync_registry.h"
#include "tools/korsyncctl_facts.h"
#include "tools/korsyncctl_table.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// The identity is used in the registry, in the configuration records, in the status file's folder
// and in each run status.
constexpr wchar_t kId[] = L"PC-ANN-0042";
// The fixed wall clock. Ages in the output are kNow minus a run's times: started at kNow - 60
// prints "started 60 s ago".
constexpr int64_t kNow = 1718000100;

// Creates missing parent folders and replaces any earlier content.
void PutHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Counts occurrences that do not overlap. The search resumes after the whole match, so "aa" is
// found once in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The holder of the lock is whoever the test says.
class FakeLock final : public InstanceLock {
 public:
  // Reports another holder whenever holder is nonzero and never fails.
  Win32Error Claim(std::wstring_view, bool* elsewhere) override {
    *elsewhere = holder != 0;
    return kErrorSuccess;
  }
  // on_look runs before the holder is read, so a test can clear the holder after a chosen number
  // of looks.
  Win32Error Holder(std::wstring_view, ProcessId* pid) override {
    if (on_look) on_look();
    *pid = holder;
    return kErrorSuccess;
  }
  // Always refused, so no test can stop a run through korsyncctl.
  Win32Error StopHolder(std::wstring_view, uint32_t, ProcessId*) override {
    return kErrorAccessDenied;
  }
  ProcessId holder = 0;
  std::function<void()> on_look;
};

class NoWaitClock final : public Clock {
 public:
  // Time never moves. Sleeps are only counted, so a watch loop finishes at once and a test can
  // check that it polled.
  TimePoint Now() override { return {}; }
  void SleepFor(std::chrono::milliseconds) override { ++sleeps; }
  int sleeps = 0;
};

// A machine with the sync drive E: (<root>/drive_e) chosen for this
// computer, whose table on the drive lists C:\Data.
class KorSyncCtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX part of pattern, which then names the created folder.
    // KORVEX_ROOT is set to it before the file system and settings store are opened.
    char pattern[] = "/tmp/korvex-korsyncctl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    e_ = root_ / "drive_e";
    fs::create_directories(root_ / "drive_c" / "Data");
    fs::create_directories(e_);
    // Each line of the mount file is a letter, a host folder and a kind, separated by tabs. This
    // one maps E: to e_.
    std::ofstream(root_ / "mounts") << "E:\t" << e_.string() << "\tfixed\n";
    files_ = posix::NewPosixFileSystem(nullptr);
    store_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*store_);
    ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, L"E"),
              kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, kId), kErrorSuccess);
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, 1), kErrorSuccess);
    // The first record is an entries header with an empty user and folder. The second is the one
    // entry.
    Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "},
            {kId, L"ANNSPC", L"C:\\Data"}});
  }
  // registry_ is reset before store_, which it was built on. The case table in the first test also
  // calls TearDown and SetUp itself.
  void TearDown() override {
    registry_.reset();
    store_.reset();
    unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  void Config(const std::vector<ConfigRecord>& records) {
    PutHost(e_ / ".KorSyncConfig",
            EncodeSyncConfig({L"KorSync table", records}));
  }
  // The status file lives under the identity's folder in KorSync/TS_KS_W on the drive. Status()
  // writes it as UTF-16LE.
  fs::path StatusFile() {
    return e_ / "KorSync" / "TS_KS_W" / EncodeUtf8(kId) / ".colstatus";
  }
  void Status(const std::wstring& text) {
    PutHost(StatusFile(), EncodeUtf16Le(text));
  }

  // Runs korsyncctl; its output in *out.
  int Run(const std::vector<std::wstring>& arguments, std::string* out,
          bool terminal = false) {
    std::ostringstream stdout_text;
    std::ostringstream stderr_text;
    const KorSyncCtlHost host{
        .files = *files_,
        .settings = *store_,
        .lock = lock_,
        .clock = clock_,
        .path_rules = rules_,
        .wall_clock = [] { return kNow; },
        .read_run_status =
            [this](std::string* text) {
              // An empty deque reads as a missing file. Each read returns the front entry and pops
              // it only while others remain, so {a, b} reads as a, then b, b, b.
              if (runs_.empty()) return kErrorFileNotFound;
              *text = FormatRunStatus(runs_.front());
              if (runs_.size() > 1) runs_.pop_front();
              return kErrorSuccess;
            },
        .terminal = terminal,
        .columns = 60,
    };
    // stderr text is appended after stdout text, so tests look for lines in either stream without
    // their order mattering.
    const int code = RunKorSyncCtl(arguments, host, stdout_text, stderr_text);
    *out = stdout_text.str() + stderr_text.str();
    return code;
  }

  // The pid equals the holder that tests put in the fake lock, which makes the run count as alive.
  // It started 60 s and was updated 5 s before kNow, on drive E with kId.
  static RunStatus ARun(RunState state) {
    RunStatus run;
    run.pid = 4242;
    run.started = kNow - 60;
    run.updated = kNow - 5;
    run.state = state;
    run.drive = L"E";
    run.identity = kId;
    run.entries = {L"C:\\Data"};
    return run;
  }

  fs::path root_;
  fs::path e_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<SyncRegistry> registry_;
  FakeLock lock_;
  NoWaitClock clock_;
  const PathRules rules_{L"C:\\Windows", L"C:\\Windows\\system32"};
  // What successive reads of the run status give; the last one stays.
  std::deque<RunStatus> runs_;
};

// Each case rebuilds the fixture by calling TearDown then SetUp, so one case's arrangement never
// leaks into the next. Only a substring of DescribeNextStart's sentence is checked.
TEST_F(KorSyncCtlTest, TheNextStartAsTheProgramWouldChooseIt) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string says;
  } kCases[] = {
      {"no drive",
       [this] { registry_->WriteSyncString(kActiveDriveValue, L"0"); },
       "no sync drive is chosen"},
      {"a drive text that is no letter",
       [this] { registry_->WriteSyncString(kActiveDriveValue, L"E:"); },
       "no sync drive is chosen"},
      {"no configuration file", [this] { fs::remove(e_ / ".KorSyncConfig"); },
       "E: has no configuration file"},
      {"other computers only",
       [this] {
         Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
       },
       "asks the manager application for this computer's folders"},
      {"an identity of six characters",
       [this] {
         registry_->WriteSyncString(kSyncIdValue, L"PC-042");
         Config({{L"PC-042", L"ANNSPC", L"C:\\Data"}});
       },
       "the identity \"PC-042\" cannot name a folder"},
      {"status 0", [this] { Status(L"0"); }, "ends: status 0"},
      {"only a header",
       [this] {
         Config({{kId, L"ANNSPC", L"KorSync Entries : <> <> "}});
       },
       "no folders of this computer on E:"},
      {"status 2", [this] { Status(L"2"); }, "runs one pass (status 2"},
      {"status 3", [this] { Status(L"3"); },
       "copies missing files without asking (status 3 becomes 1)"},
      {"no status file", [] {}, "runs a start-up pass, then watches"},
      {"KorSyncState 0",
       [this] { registry_->WriteSyncNumber(kSyncStateValue, 0); },
       "but KorSyncState is 0, so it stops within a second"},
  };
  // SCOPED_TRACE tags any failure with the case's name.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    TearDown();
    SetUp();
    test.arrange();
    const std::string says =
        EncodeUtf8(DescribeNextStart(ReadSyncFacts(*files_, *store_)));
    EXPECT_NE(says.find(test.says), std::string::npos) << says;
  }
}

// korsyncctl only looks: it makes no status file and no registry value.
TEST_F(KorSyncCtlTest, StatusChangesNothing) {
  // With no status file and no run, status reads the missing status file as "1" and creates
  // neither that file nor the SyncnowFilename value.
  std::string out;
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlOk);
  EXPECT_NE(out.find("KorSync is not running and has not run"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("(none; read as \"1\")"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(StatusFile()));
  std::wstring text;
  EXPECT_EQ(store_->ReadString(RegistryHive::kLocalMachine, kSyncKey,
                               kSyncnowFilenameValue, &text),
            kErrorFileNotFound);
}

TEST_F(KorSyncCtlTest, StatusShowsTheRunningPass) {
  // The holder 4242 matches ARun's pid, so the status reads as a running run rather than a past
  // one.
  lock_.holder = 4242;
  RunStatus run = ARun(RunState::kAsking);
  run.mode = L"start-up";
  run.passes = 1;
  run.percent = 40;
  run.pass_end = L"";
  run.skipped = {{L"\\\\server\\share", L"a network (UNC) path"}};
  run.to_drive = {5, 2, 0, 1, 0};
  run.to_pc = {3, 1, 0, 0, 0};
  // The question was asked 12 s before kNow, which the expected line shows as "waiting for 12 s".
  run.question =
      QuestionStatus{L" -syncreplace 3", L"E:\\KorSync\\Data", kNow - 12};
  runs_ = {run};
  Status(L"1");

  std::string out;
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlOk);
  for (const char* line : {
           "KorSync is running (pid 4242): asking\n",
           "  drive E:, identity \"PC-ANN-0042\", started 60 s ago\n",
           "  skipped: \\\\server\\share (a network (UNC) path)\n",
           "  pass: start-up, 40%\n",
           "    to the drive         5     2       0           1         0\n",
           "  question: \"-syncreplace 3\" about E:\\KorSync\\Data, waiting "
           "for "
           "12 s",
           "  KorSyncState     1 (may run)\n",
           ".colstatus: \"1\"\n",
           "Next start: runs a start-up pass, then watches.\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST_F(KorSyncCtlTest, StatusShowsWhatTheWatchingDoes) {
  // Of the three watched roots, one is fully watched, one partly and one not at all. The pending,
  // quiet and last-apply numbers appear directly in the expected lines, such as "30 s ago" from
  // kNow - 30.
  lock_.holder = 4242;
  RunStatus run = ARun(RunState::kIdle);
  run.mode = L"start-up";
  run.passes = 1;
  WatchingStatus& watching = run.watching.emplace();
  watching.watched = {
      {L"C:\\Data", 120, L"watching", L""},
      {L"C:\\Big", 9000, L"partly",
       L"the host's watch limit is reached (fs.inotify.max_user_watches)"},
      {L"C:\\Gone", 0, L"not", L"cannot be watched (error 3)"}};
  watching.pending = 3;
  watching.quiet_needed = 2;
  watching.renamed = 1;
  watching.applies = 4;
  watching.last_copied = 10;
  watching.last_removed = 1;
  watching.last_apply_at = kNow - 30;
  watching.AddRescan(L"C:\\Data", L"the change queue was full");
  runs_ = {run};
  Status(L"1");

  std::string out;
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlOk);
  for (const char* line : {
           "  watching for changes:\n",
           "    C:\\Data: 120 folders watched\n",
           "    C:\\Big: 9000 folders watched, partly (the host's watch limit "
           "is reached (fs.inotify.max_user_watches))\n",
           "    C:\\Gone: not watched (cannot be watched (error 3))\n",
           "    pending changes: 3, applied after 2 more seconds of quiet\n",
           "    drive copies renamed: 1\n",
           "    last apply: 10 copied, 1 removed, 30 s ago (4 in all)\n",
           "    rescanned: C:\\Data (the change queue was full)\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// Exit 1 when the last pass failed at something; a run that is no longer
// there is told apart from one that ended.
TEST_F(KorSyncCtlTest, StatusOfTheLastRun) {
  // The lock holder stays 0, so the ended run is reported as the last run, with its age of 5 s
  // taken from updated.
  RunStatus ended = ARun(RunState::kEnded);
  ended.reason = L"status 2: one pass done";
  ended.passes = 1;
  runs_ = {ended};
  std::string out;
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlOk);
  EXPECT_NE(out.find("Its last run (pid 4242) ended 5 s ago: status 2: one "
                     "pass done\n"),
            std::string::npos)
      << out;

  // A single failed copy toward the PC turns the exit code into kKorSyncCtlNo.
  ended.to_pc.failed = 1;
  runs_ = {ended};
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlNo);

  // A copying state with no lock holder is reported as cut short, and its recorded error is
  // listed.
  RunStatus cut = ARun(RunState::kCopying);
  cut.AddError(L"C:\\Data\\locked.doc", 5);
  runs_ = {cut};
  EXPECT_EQ(Run({L"status"}, &out), kKorSyncCtlNo);
  EXPECT_NE(out.find("was cut short while copying"), std::string::npos) << out;
  EXPECT_NE(out.find("error 5 at C:\\Data\\locked.doc"), std::string::npos)
      << out;
}

TEST_F(KorSyncCtlTest, PromptWordsThePendingQuestion) {
  std::string out;
  // With no lock holder there is no run to ask anything.
  EXPECT_EQ(Run({L"prompt"}, &out), kKorSyncCtlNo);
  EXPECT_EQ(out, "No question is pending: KorSync is not running.\n");

  lock_.holder = 4242;
  runs_ = {ARun(RunState::kCopying)};
  EXPECT_EQ(Run({L"prompt"}, &out), kKorSyncCtlNo);
  EXPECT_EQ(out, "No question is pending.\n");

  // Asked 90 s before kNow, so the prompt says it "has waited for 90 s".
  RunStatus asking = ARun(RunState::kAsking);
  asking.question =
      QuestionStatus{L" -syncreplace 3", L"E:\\KorSync\\Data", kNow - 90};
  runs_ = {asking};
  EXPECT_EQ(Run({L"prompt"}, &out), kKorSyncCtlOk);
  EXPECT_NE(out.find("Confirm Add\n"), std::string::npos) << out;
  EXPECT_NE(out.find("E:\\KorSync\\Data"), std::string::npos) << out;
  EXPECT_NE(out.find("has waited for 90 s"), std::string::npos) << out;

  // A question in the file of a run that is gone waits on nobody.
  lock_.holder = 0;
  // The asking status is still in the deque, but with no holder the question is not offered.
  EXPECT_EQ(Run({L"prompt"}, &out), kKorSyncCtlNo);
}

TEST_F(KorSyncCtlTest, WatchFollowsThePassToItsEnd) {
  lock_.holder = 4242;
  RunStatus planning = ARun(RunState::kPlanning);
  planning.passes = 1;
  planning.mode = L"single";
  RunStatus copying = planning;
  copying.state = RunState::kCopying;
  copying.percent = 50;
  copying.to_drive = {2, 1, 0, 0, 0};
  ASSERT_EQ(registry_->WriteSyncString(kSyncnowFilenameValue, L"a.txt"),
            kErrorSuccess);
  RunStatus done = copying;
  done.state = RunState::kEnded;
  done.reason = L"status 2: one pass done";
  done.percent = 100;
  done.to_drive = {2, 2, 0, 0, 0};
  // Repeated states show that watch prints one line only when something changes. Every look at the
  // lock counts, and the holder is cleared on the sixth, after which the last status, done, is the
  // outcome.
  runs_ = {planning, planning, copying, copying, copying, done};
  int looks = 0;
  lock_.on_look = [&] {
    if (++looks >= 6) lock_.holder = 0;
  };

  std::string out;
  // The copying line names a.txt, the value written to SyncnowFilename above.
  EXPECT_EQ(Run({L"status", L"--watch"}, &out), kKorSyncCtlOk);
  // Plain lines, one per change, then the outcome.
  EXPECT_EQ(out,
            "  0% planning\n"
            " 50% copying a.txt\n"
            "100% ended\n"
            "KorSync ended: status 2: one pass done\n"
            "  to the drive: 2 of 2 copied, 0 failed, 0 left alone\n"
            "  to the PC: 0 of 0 copied, 0 failed, 0 left alone\n"
            "  drive copies removed: 0\n");
  // At least one sleep proves that watch polled between reads.
  EXPECT_GT(clock_.sleeps, 0);
}

// With a terminal 60 columns wide, the bar is 20 characters: 25% fills 5 and 100% fills all 20.
// Each redraw starts with "\r".
TEST_F(KorSyncCtlTest, WatchDrawsABarOnATerminalAndEndsWhenThePassIsOver) {
  lock_.holder = 4242;
  RunStatus copying = ARun(RunState::kCopying);
  copying.passes = 1;
  copying.mode = L"start-up";
  copying.percent = 25;
  // A file name of 84 characters cannot fit in 60 columns, so its start is replaced by "..." and
  // its end kept.
  ASSERT_EQ(registry_->WriteSyncString(kSyncnowFilenameValue,
                                       std::wstring(80, L'x') + L".txt"),
            kErrorSuccess);
  RunStatus idle = copying;
  idle.state = RunState::kIdle;
  idle.percent = 100;
  idle.to_pc = {1, 0, 1, 0, 0};
  // The lock holder stays set, so watch ends on the idle state after a finished pass rather than
  // on the lock. The expected exit code is kKorSyncCtlNo, and idle.to_pc is the only count this
  // test sets.
  runs_ = {copying, idle};

  std::string out;
  EXPECT_EQ(Run({L"status", L"--watch"}, &out, true), kKorSyncCtlNo);
  EXPECT_NE(out.find("\r[#####...............]  25% copying"),
            std::string::npos)
      << out;
  // Cut to the terminal's width, the path's end kept.
  EXPECT_NE(out.find("copying ...xxx"), std::string::npos) << out;
  EXPECT_NE(out.find("xxx.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("\r[####################] 100% idle"), std::string::npos)
      << out;
  EXPECT_NE(out.find("The pass is over; KorSync watches.\n"), std::string::npos)
      << out;
}

// Seven records: a header with a user and folder, a documents entry, a plain entry, a UNC path, a
// path in the rules' Windows folder, another computer's record, and a last record of this computer
// that comes after it.
TEST_F(KorSyncCtlTest, TableShowsEntriesAsARunLoadsThem) {
  Config({{kId, L"ANNSPC",
           L"KorSync Entries : <carl> <Z:\\home\\carl\\Documents> "},
          {kId, L"ANNSPC", L"<MYDOCUMENTS>\\Projects"},
          {kId, L"ANNSPC", L"C:\\Data"},
          {kId, L"ANNSPC", L"\\\\server\\share"},
          {kId, L"ANNSPC", L"C:\\Windows\\Temp"},
          {L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"},
          {kId, L"ANNSPC", L"C:\\Later"}});
  std::string out;
  EXPECT_EQ(Run({L"table"}, &out), kKorSyncCtlOk);
  for (const char* line : {
           "Configuration file E:\\.KorSyncConfig: 7 records\n",
           "Entries header: user \"carl\", documents folder "
           "\"Z:\\home\\carl\\Documents\"\n",
           "  <MYDOCUMENTS>\\Projects  ->  "
           "Z:\\home\\carl\\Documents\\Projects\n",
           "  C:\\Data\n",
           "  \\\\server\\share: a network (UNC) path\n",
           "  C:\\Windows\\Temp: in the Windows folder\n",
           "never reads (another computer's records stand before them):\n"
           "  C:\\Later\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // The other computer's entry is never printed, not even as an ignored record.
  EXPECT_EQ(CountOf(out, "C:\\Theirs"), 0u);
}

TEST_F(KorSyncCtlTest, IgnoredRecordsAreThoseAfterAnotherComputers) {
  // For A, the first run of its records is record 1 and B ends it, so records 3 and 4 are ignored.
  // B has a single run, so nothing of it is ignored. An empty identity matches nothing.
  const SyncConfig config{L"",
                          {{L"A", L"", L"1"},
                           {L"B", L"", L"2"},
                           {L"A", L"", L"3"},
                           {L"A", L"", L"4"},
                           {L"C", L"", L"5"}}};
  const std::vector<ConfigRecord> ignored = IgnoredRecordsOf(config, L"A");
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].text, L"3");
  EXPECT_EQ(ignored[1].text, L"4");
  EXPECT_TRUE(IgnoredRecordsOf(config, L"B").empty());
  EXPECT_TRUE(IgnoredRecordsOf(config, L"").empty());
}

TEST_F(KorSyncCtlTest, CommandLine) {
  std::string out;
  EXPECT_EQ(Run({L"--help"}, &out), kKorSyncCtlOk);
  EXPECT_NE(out.find("Usage: korsyncctl COMMAND"), std::string::npos);
  // The bad command lines are no command, an unknown command, an unknown switch and an extra
  // argument; each gives kKorSyncCtlUsage.
  for (const std::vector<std::wstring>& bad :
       std::vector<std::vector<std::wstring>>{
           {}, {L"stat"}, {L"status", L"--follow"}, {L"prompt", L"x"}}) {
    EXPECT_EQ(Run(bad, &out), kKorSyncCtlUsage) << out;
  }
}

}  // namespace
}  // namespace korvex
