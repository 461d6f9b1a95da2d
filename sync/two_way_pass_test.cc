#include "sync/two_way_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_named_objects.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/recording_trash.h"
#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FileOperation;
using ::testing::IsEmpty;

constexpr wchar_t kManager[] = L"C:\\Korvex\\ManagerApp\\KorUtilities.exe";
// A time of the files, to which the tests add seconds.
constexpr FileTime kBaseTime = 133'000'000'000'000'000;
constexpr FileTime kSecond = 10'000'000;

// The manager application as the tests play it: each start takes the next
// scripted answer (none left: it writes nothing) and may first run a step,
// as a user who does something while the question is open.
class AnsweringManager final : public Processes {
 public:
  struct Answer {
    std::optional<uint32_t> code;
    std::function<void()> step = nullptr;
  };

  explicit AnsweringManager(SettingsStore& settings) : settings_(settings) {}

  void Answers(std::vector<Answer> answers) {
    answers_.assign(answers.begin(), answers.end());
  }
  const std::vector<std::wstring>& asked() const { return asked_; }

  Win32Error Start(const ProgramStart& start,
                   std::unique_ptr<Process>* process) override {
    asked_.push_back(start.parameters);
    if (!answers_.empty()) {
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      if (answer.step) answer.step();
      if (answer.code) {
        settings_.WriteDword(RegistryHive::kLocalMachine, kSyncKey,
                             kSyncAnswerValue, *answer.code);
      }
    }
    *process = std::make_unique<Ended>();
    return kErrorSuccess;
  }
  Win32Error ShellOpen(std::wstring_view, std::wstring_view,
                       std::wstring_view) override {
    return kErrorInvalidFunction;
  }
  Win32Error ListProcesses(std::vector<ProcessEntry>*) override {
    return kErrorInvalidFunction;
  }
  Win32Error Terminate(ProcessId, uint32_t) override {
    return kErrorInvalidFunction;
  }
  ProcessId CurrentProcessId() override { return 1; }
  std::wstring ProgramPath() override { return L""; }
  std::wstring ComputerName() override { return L"PC"; }

 private:
  class Ended final : public Process {
   public:
    ProcessId Id() const override { return 4242; }
    Win32Error Wait(uint32_t, uint32_t* exit_code) override {
      if (exit_code != nullptr) *exit_code = 0;
      return kErrorSuccess;
    }
  };

  SettingsStore& settings_;
  std::deque<Answer> answers_;
  std::vector<std::wstring> asked_;
};

class Observer final : public PassObserver {
 public:
  void OnIgnored(std::wstring_view pc_path, PassIgnored why) override {
    ignored.push_back(std::wstring(pc_path) + L" " +
                      std::to_wstring(static_cast<int>(why)));
  }
  void OnError(const PassError& error) override { errors.push_back(error); }
  std::vector<std::wstring> ignored;
  std::vector<PassError> errors;
};

class TwoWayPassTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    Use({L"C:\\Data"});
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    NewPass();
  }
  // A pass with a manager of fresh answers, as at each start.
  void NewPass() {
    processes_ = std::make_unique<AnsweringManager>(*settings_);
    manager_ = std::make_unique<ManagerApplication>(
        *processes_, *files_, *registry_, kManager, stop_);
    pass_ = std::make_unique<TwoWayPass>(
        TwoWayPass::Services{*engine_, *registry_, *manager_, objects_, trash_,
                             clock_},
        flags_, [this] { return drive_present_; }, &observer_);
  }
  void TearDown() override {
    pass_.reset();
    manager_.reset();
    registry_.reset();
    settings_.reset();
    SyncEngineTest::TearDown();
  }

  fs::path Pc(const std::string& rest) const { return c_ / "Data" / rest; }
  fs::path Drive(const std::string& rest) const {
    return e_ / "KorSync/Data" / rest;
  }
  static std::wstring WindowsOf(const fs::path& host,
                                const fs::path& volume_folder,
                                const std::wstring& letter) {
    std::wstring rest = fs::relative(host, volume_folder).wstring();
    for (wchar_t& c : rest) {
      if (c == L'/') c = L'\\';
    }
    return letter + L"\\" + rest;
  }
  // A file with its last-write time `seconds` after the base time.
  void PutAt(const fs::path& path, const std::string& content, int seconds) {
    Put(path, content);
    const bool on_drive = path.string().starts_with(e_.string());
    const std::wstring windows =
        on_drive ? WindowsOf(path, e_, L"E:") : WindowsOf(path, c_, L"C:");
    ASSERT_EQ(real_->SetLastWriteTime(windows, kBaseTime + seconds * kSecond),
              kErrorSuccess);
  }

  const PassReport& RunPass(PassMode mode = PassMode::kSingle) {
    return pass_->Run(mode, {L"C:\\Data"});
  }
  uint32_t Percent() { return registry_->ReadSyncNumber(kSyncnowPercentValue); }

  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<AnsweringManager> processes_;
  std::unique_ptr<ManagerApplication> manager_;
  testing::FakeNamedObjects objects_;
  testing::RecordingTrash trash_;
  testing::ManualClock clock_;
  AnswerFlags flags_;
  bool drive_present_ = true;
  Observer observer_;
  std::unique_ptr<TwoWayPass> pass_;
};

// One file on either side or both, a time for each, the answer to the one
// question asked -> the question, and both files afterwards.
TEST_F(TwoWayPassTest, DecidesByPresenceAndTimesBeyondTwoSeconds) {
  struct Case {
    const char* name;
    std::optional<int> pc_seconds;     // none: not on the PC
    std::optional<int> drive_seconds;  // none: not on the drive
    uint32_t answer;
    std::vector<std::wstring> asked;
    std::string pc_after;
    std::string drive_after;
  };
  const Case cases[] = {
      {"only on the PC", 0, {}, 100, {L" -syncreplace 4"}, "pc", "pc"},
      {"only on the drive", {}, 0, 100, {L" -syncreplace 3"}, "drive", "drive"},
      {"PC newer by 3 s", 3, 0, 100, {L" -syncreplace 1"}, "pc", "pc"},
      {"drive newer by 3 s", 0, 3, 100, {L" -syncreplace 2"}, "drive", "drive"},
      {"PC newer by 3 s, answered no",
       3,
       0,
       500,
       {L" -syncreplace 1"},
       "pc",
       "drive"},
      {"drive newer by 3 s, answered no",
       0,
       3,
       500,
       {L" -syncreplace 2"},
       "pc",
       "drive"},
      {"PC newer by 1 s", 1, 0, 100, {}, "pc", "drive"},
      {"drive newer by 1 s", 0, 1, 100, {}, "pc", "drive"},
      {"PC newer by exactly 2 s", 2, 0, 100, {}, "pc", "drive"},
      {"drive newer by exactly 2 s", 0, 2, 100, {}, "pc", "drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c_ / "Data");
    fs::remove_all(e_ / "KorSync");
    fs::create_directories(c_ / "Data");
    fs::create_directories(e_ / "KorSync/Data");
    flags_ = AnswerFlags{};
    NewPass();
    if (c.pc_seconds) PutAt(Pc("a.txt"), "pc", *c.pc_seconds);
    if (c.drive_seconds) PutAt(Drive("a.txt"), "drive", *c.drive_seconds);
    processes_->Answers({{c.answer}});

    const PassReport& report = RunPass();

    EXPECT_EQ(processes_->asked(), c.asked);
    EXPECT_EQ(Read(Pc("a.txt")), c.pc_after);
    EXPECT_EQ(Read(Drive("a.txt")), c.drive_after);
    EXPECT_EQ(report.end, PassEnd::kCompleted);
    EXPECT_EQ(report.failed(), 0u);
    EXPECT_EQ(Percent(), 100u);
  }
}

TEST_F(TwoWayPassTest, HiddenPcFileLosesItsDriveCopyWhilePlanning) {
  PutAt(Pc("secret.txt"), "pc", 0);
  Hide(Pc("secret.txt"));
  PutAt(Drive("secret.txt"), "drive", 10);

  pass_->Plan({L"C:\\Data"});

  EXPECT_FALSE(fs::exists(Drive("secret.txt")));
  EXPECT_TRUE(pass_->queue().empty());
  EXPECT_THAT(processes_->asked(), IsEmpty());
  EXPECT_EQ(pass_->report().drive_copies_removed, 1u);
  EXPECT_EQ(Read(Pc("secret.txt")), "pc");
}

// A hidden drive file is never copied onto the PC nor asked about for
// that; what the PC side's scan decides does not look at it.
TEST_F(TwoWayPassTest, HiddenDriveFileIsNotBroughtToThePc) {
  struct Case {
    const char* name;
    std::optional<int> pc_seconds;  // none: not on the PC
    std::vector<std::wstring> asked;
    std::optional<std::string> pc_after;  // none: not on the PC
    std::string drive_after;
  };
  const Case cases[] = {
      {"missing on the PC", {}, {}, {}, "drive"},
      {"older on the PC", 0, {}, "pc", "drive"},
      {"as old on the PC", 10, {}, "pc", "drive"},
      {"newer on the PC", 20, {L" -syncreplace 1"}, "pc", "pc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c_ / "Data");
    fs::remove_all(e_ / "KorSync");
    fs::create_directories(c_ / "Data");
    NewPass();
    flags_ = AnswerFlags{};
    PutAt(Drive("a.txt"), "drive", 10);
    Hide(Drive("a.txt"));
    if (c.pc_seconds) PutAt(Pc("a.txt"), "pc", *c.pc_seconds);
    processes_->Answers({{100}});

    const PassReport& report = RunPass();

    EXPECT_EQ(processes_->asked(), c.asked);
    EXPECT_EQ(report.to_pc.planned, 0u);
    if (c.pc_after) {
      EXPECT_EQ(Read(Pc("a.txt")), *c.pc_after);
    } else {
      EXPECT_FALSE(fs::exists(Pc("a.txt")));
    }
    EXPECT_EQ(Read(Drive("a.txt")), c.drive_after);
    EXPECT_EQ(report.end, PassEnd::kCompleted);
  }
}

// A drive folder that is itself hidden, or whose PC folder is hidden, is
// not scanned: nothing is asked and nothing lands on the PC.
TEST_F(TwoWayPassTest, HiddenFoldersOnEitherSideAreNotScanned) {
  Put(Drive("hidden_on_drive/x.txt"), "drive");
  Hide(Drive("hidden_on_drive"));
  Put(Drive("hidden_on_pc/y.txt"), "drive");
  fs::create_directories(Pc("hidden_on_pc"));
  Hide(Pc("hidden_on_pc"));
  flags_.add = {1, 1};  // nothing would be asked anyway

  const PassReport& report = RunPass();

  EXPECT_FALSE(fs::exists(Pc("hidden_on_drive")));
  EXPECT_FALSE(fs::exists(Pc("hidden_on_pc/y.txt")));
  EXPECT_EQ(report.to_pc.planned, 0u);
  EXPECT_EQ(Read(Drive("hidden_on_drive/x.txt")), "drive");
  // The PC's hidden folder has its drive copy removed, as any left out.
  EXPECT_FALSE(fs::exists(Drive("hidden_on_pc")));
}

// A missing drive target of up to 259 characters is asked about; one of
// 260 is neither asked about nor copied.
TEST_F(TwoWayPassTest, MissingDriveTargetLongerThan259IsNotAsked) {
  // "E:\KorSync\Data\" + folder + "\" + name.
  const std::string folder(200, 'f');
  const size_t before_name = 16 + folder.size() + 1;
  for (size_t length : {size_t{259}, size_t{260}}) {
    SCOPED_TRACE(length);
    fs::remove_all(c_ / "Data");
    fs::remove_all(e_ / "KorSync");
    const std::string name(length - before_name, 'n');
    Put(Pc(folder + "/" + name), "pc");
    NewPass();
    processes_->Answers({{100}});

    RunPass();

    const bool asked = length == 259;
    EXPECT_EQ(processes_->asked().size(), asked ? 1u : 0u);
    EXPECT_EQ(fs::exists(Drive(folder + "/" + name)), asked);
  }
}

TEST_F(TwoWayPassTest, AnswerForAllStandsForBothQuestionsOfItsPair) {
  // Two files missing on each side, two newer on each side.
  Put(Pc("m1.txt"), "pc");
  Put(Pc("m2.txt"), "pc");
  Put(Drive("d1.txt"), "drive");
  Put(Drive("d2.txt"), "drive");
  for (const char* name : {"p1.txt", "p2.txt"}) {
    PutAt(Pc(name), "pc new", 10);
    PutAt(Drive(name), "drive old", 0);
  }
  for (const char* name : {"q1.txt", "q2.txt"}) {
    PutAt(Pc(name), "pc old", 0);
    PutAt(Drive(name), "drive new", 10);
  }
  // The drive side is scanned first: its first missing file, then its
  // first newer one.
  processes_->Answers({{150}, {550}});

  const PassReport& report = RunPass();

  EXPECT_THAT(processes_->asked(),
              ElementsAre(L" -syncreplace 3", L" -syncreplace 2"));
  EXPECT_EQ(Read(Pc("d1.txt")), "drive");
  EXPECT_EQ(Read(Pc("d2.txt")), "drive");
  EXPECT_EQ(Read(Drive("m1.txt")), "pc");
  EXPECT_EQ(Read(Drive("m2.txt")), "pc");
  for (const char* name : {"p1.txt", "p2.txt"}) {
    EXPECT_EQ(Read(Drive(name)), "drive old") << name;
  }
  for (const char* name : {"q1.txt", "q2.txt"}) {
    EXPECT_EQ(Read(Pc(name)), "pc old") << name;
  }
  EXPECT_EQ(report.to_pc.done, 2u);
  EXPECT_EQ(report.to_drive.done, 2u);
}

TEST_F(TwoWayPassTest, NoAnswerAfterAnEarlierYesCopiesNothing) {
  Put(Drive("a.txt"), "a");
  Put(Drive("b.txt"), "b");
  processes_->Answers({{100}, {}});  // the second writes nothing

  RunPass();

  EXPECT_EQ(processes_->asked().size(), 2u);
  EXPECT_EQ(Read(Pc("a.txt")), "a");
  EXPECT_FALSE(fs::exists(Pc("b.txt")));
}

// While a question is open the user saves the PC file that a newer drive
// file was to replace, and creates a file at a path that was missing: both
// stay, and the pass counts them as changed.
TEST_F(TwoWayPassTest, TargetChangedWhileAQuestionWaitedIsLeftAlone) {
  PutAt(Pc("a.txt"), "old", 0);
  PutAt(Drive("a.txt"), "drive", 10);
  PutAt(Drive("b.txt"), "drive", 10);
  processes_->Answers({{100}, {100, [&] {
                                 PutAt(Pc("a.txt"), "saved by the user", 5);
                                 Put(Pc("b.txt"), "made by the user");
                               }}});

  const PassReport& report = RunPass();

  EXPECT_EQ(Read(Pc("a.txt")), "saved by the user");
  EXPECT_EQ(Read(Pc("b.txt")), "made by the user");
  EXPECT_EQ(report.to_pc.planned, 2u);
  EXPECT_EQ(report.to_pc.target_changed, 2u);
  EXPECT_EQ(report.to_pc.done, 0u);
  EXPECT_THAT(trash_.Keeps(), IsEmpty());
}

TEST_F(TwoWayPassTest, ReplacedPcVersionGoesToTheTrashFirst) {
  PutAt(Pc("a.txt"), "old", 0);
  PutAt(Drive("a.txt"), "new", 10);
  flags_.replace = {1, 1};
  std::string seen_in_trash_call;
  trash_.OnKeep([&](const testing::RecordedKeep&) {
    seen_in_trash_call = Read(Pc("a.txt"));
  });

  const PassReport& report = RunPass();

  const std::vector<testing::RecordedKeep> keeps = trash_.Keeps();
  ASSERT_EQ(keeps.size(), 1u);
  EXPECT_EQ(keeps[0].folder, L"C:\\Data");
  EXPECT_EQ(keeps[0].name, L"a.txt");
  EXPECT_EQ(seen_in_trash_call, "old");  // kept before it was replaced
  EXPECT_EQ(Read(Pc("a.txt")), "new");
  EXPECT_EQ(report.to_pc.done, 1u);
}

TEST_F(TwoWayPassTest, PcFileThatNoTrashTakesIsNotReplaced) {
  PutAt(Pc("a.txt"), "old", 0);
  PutAt(Drive("a.txt"), "new", 10);
  Put(Drive("b.txt"), "new file");  // nothing to keep: copied
  flags_.replace = {1, 1};
  flags_.add = {1, 1};
  trash_.FailEveryKeep(kErrorAccessDenied);

  const PassReport& report = RunPass();

  EXPECT_EQ(Read(Pc("a.txt")), "old");
  EXPECT_EQ(Read(Pc("b.txt")), "new file");
  EXPECT_EQ(report.to_pc.failed, 1u);
  EXPECT_EQ(report.to_pc.done, 1u);
  ASSERT_EQ(observer_.errors.size(), 1u);
  EXPECT_EQ(observer_.errors[0].path, L"C:\\Data\\a.txt");
  EXPECT_EQ(observer_.errors[0].outcome, CopyOutcome::kOldVersionNotKept);
  EXPECT_EQ(report.end, PassEnd::kCompleted);
}

TEST_F(TwoWayPassTest, DriveGoneBeforeAQuestionEndsThePlan) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Put(Pc(name), "pc");
  processes_->Answers({{100, [&] { drive_present_ = false; }}});

  const PassReport& report = RunPass();

  // One question; not one more about every PC file as missing.
  EXPECT_EQ(processes_->asked().size(), 1u);
  EXPECT_EQ(report.end, PassEnd::kDriveGone);
  EXPECT_EQ(report.to_drive.done, 0u);
  EXPECT_LT(report.percent, 100);
  EXPECT_NE(Percent(), 100u);
}

// Reads of the drive fail half-way through the copies, and the drive's
// configuration file is gone: the pass stops below 100, renames nothing of
// the group and leaves every PC file as it was.
TEST_F(TwoWayPassTest, DriveGoneDuringCopiesStopsBelow100WithPcFilesIntact) {
  const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
  for (const char* name : names) {
    PutAt(Pc(name), std::string("old ") + name, 0);
    PutAt(Drive(name), std::string("new ") + name, 10);
  }
  flags_.replace = {1, 1};
  files_->PauseCall(FileOperation::kStageCopy, 2,
                    [&] { drive_present_ = false; });
  files_->FailCall(FileOperation::kStageCopy, 2, kErrorDeviceNotConnected, 10);

  const PassReport& report = RunPass();

  EXPECT_EQ(report.end, PassEnd::kDriveGone);
  EXPECT_EQ(files_->CallCount(FileOperation::kStageCopy), 2);
  EXPECT_LT(report.percent, 100);
  EXPECT_LT(Percent(), 100u);
  for (const char* name : names) {
    EXPECT_EQ(Read(Pc(name)), std::string("old ") + name) << name;
  }
  EXPECT_EQ(report.to_pc.failed, 1u);
  ASSERT_FALSE(report.last_errors.empty());
  EXPECT_EQ(report.last_errors.back().code, kErrorDeviceNotConnected);
}

// A drive pulled while the question waits: its files read as gone, which
// leaves a copy onto the PC out rather than failing it. The first such
// copy finds the drive gone, and the pass does not claim 100.
TEST_F(TwoWayPassTest, DriveGoneBeforeCopiesOntoThePcStopsBelow100) {
  const char* names[] = {"a.txt", "b.txt", "c.txt"};
  for (const char* name : names) Put(Drive(name), "drive");
  processes_->Answers({{150, [&] {
                          drive_present_ = false;
                          fs::remove_all(Drive(""));
                        }}});

  const PassReport& report = RunPass();

  EXPECT_EQ(processes_->asked().size(), 1u);
  EXPECT_EQ(report.end, PassEnd::kDriveGone);
  EXPECT_EQ(report.to_pc.planned, 3u);
  EXPECT_EQ(report.to_pc.left_out, 1u);
  EXPECT_LT(report.percent, 100);
  EXPECT_LT(Percent(), 100u);
  for (const char* name : names) EXPECT_FALSE(fs::exists(Pc(name))) << name;
}

TEST_F(TwoWayPassTest, StopDuringCopiesLeavesProgressBelow100) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    Put(Pc(name), "pc");
  }
  flags_.add = {1, 1};
  files_->PauseCall(FileOperation::kStageCopy, 3, [&] { stop_ = 1; });

  const PassReport& report = RunPass();

  EXPECT_EQ(report.end, PassEnd::kStopped);
  EXPECT_EQ(Percent(), 50u);
  EXPECT_EQ(report.to_drive.done, 0u);
}

TEST_F(TwoWayPassTest, StartUpModeRunsEveryOperationOnceAndEndsAt100) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Put(Pc(name), "pc");
  flags_.add = {1, 1};

  const PassReport& report = RunPass(PassMode::kStartUp);

  EXPECT_EQ(files_->CallCount(FileOperation::kStageCopy), 3);
  EXPECT_EQ(report.to_drive.done, 3u);
  EXPECT_EQ(Percent(), 100u);
  EXPECT_EQ(registry_->ReadSyncString(kSyncnowFilenameValue), L"c.txt");
}

// Two names of one PC folder that differ only in letter case would be one
// file on the drive: both are left alone and reported, and the drive copy
// is not touched.
TEST_F(TwoWayPassTest, PcNamesDifferingOnlyInCaseAreIgnored) {
  PutAt(Pc("report.doc"), "lower", 10);
  PutAt(Pc("Report.doc"), "upper", 10);
  PutAt(Drive("report.doc"), "drive", 0);
  flags_.add = {1, 1};
  flags_.replace = {1, 1};

  const PassReport& report = RunPass();

  EXPECT_EQ(Read(Drive("report.doc")), "drive");
  EXPECT_FALSE(fs::exists(Drive("Report.doc")));
  EXPECT_EQ(Read(Pc("report.doc")), "lower");
  EXPECT_EQ(Read(Pc("Report.doc")), "upper");
  EXPECT_EQ(report.ignored, 2u);
  EXPECT_THAT(observer_.ignored, ElementsAre(L"C:\\Data\\Report.doc 2",
                                             L"C:\\Data\\report.doc 2"));
  EXPECT_EQ(report.to_pc.planned + report.to_drive.planned, 0u);
}

// The counterpart of a name spelled differently is the same file: the
// drive's spelling becomes the PC's, and no second file appears on either
// side, whichever side is newer.
TEST_F(TwoWayPassTest, CounterpartDifferingOnlyInCaseIsTheSameFile) {
  struct Case {
    const char* name;
    int pc_seconds;
    int drive_seconds;
    const char* content_after;
  };
  const Case cases[] = {
      {"drive newer", 0, 10, "drive"},
      {"PC newer", 10, 0, "pc"},
      {"same time", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c_ / "Data");
    fs::remove_all(e_ / "KorSync");
    PutAt(Pc("Docs/Report.doc"), "pc", c.pc_seconds);
    PutAt(Drive("docs/report.DOC"), "drive", c.drive_seconds);
    flags_.replace = {1, 1};

    RunPass();

    EXPECT_EQ(Tree(c_ / "Data"),
              (std::set<std::string>{"Docs", "Docs/Report.doc"}));
    EXPECT_EQ(Tree(e_ / "KorSync/Data"),
              (std::set<std::string>{"Docs", "Docs/Report.doc"}));
    if (c.content_after != nullptr) {
      EXPECT_EQ(Read(Pc("Docs/Report.doc")), c.content_after);
      EXPECT_EQ(Read(Drive("Docs/Report.doc")), c.content_after);
    }
  }
}

TEST_F(TwoWayPassTest, LinksAndPipesInAPcFolderAreIgnored) {
  const fs::path outside = base_ / "outside";
  Put(outside / "private.txt", "private");
  fs::create_directories(c_ / "Data");
  fs::create_directory_symlink(outside, Pc("link"));
  ASSERT_EQ(mkfifo(Pc("pipe").c_str(), 0600), 0);
  flags_.add = {1, 1};

  const PassReport& report = RunPass();

  EXPECT_EQ(report.to_drive.planned, 0u);
  EXPECT_THAT(Tree(e_ / "KorSync"), IsEmpty());
}

// A drive may hold folders nested as deep as paths allow; the scans do not
// recurse.
TEST_F(TwoWayPassTest, DeeplyNestedDriveFoldersReachThePc) {
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "d/";
  Put(Drive(deep + "x.txt"), "deep");
  flags_.add = {1, 1};

  const PassReport& report = RunPass();

  EXPECT_EQ(report.to_pc.done, 1u);
  EXPECT_EQ(Read(Pc(deep + "x.txt")), "deep");
}

}  // namespace
}  // namespace korvex
