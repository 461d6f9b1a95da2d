/*
 * Drives FolderQuestions through a scripted manager that writes a code into the settings store,
 * writes nothing, fails to start or never ends. It checks the resulting flags, the copy decision,
 * the start parameters, the stored answer, the published folder and the reports of pending
 * questions.
 */
#include "sync/folder_questions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_named_objects.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "sync/prompt_record.h"

namespace korvex {
namespace {

using korvex::testing::FakeNamedObjects;

constexpr wchar_t kManager[] = L"C:\\Korvex\\ManagerApp\\KorUtilities.exe";
constexpr wchar_t kFolder[] = L"E:\\KorSync\\TS_KS_W_MYDOC\\Projects";

// What the manager does when it is started.
enum class Act {
  kAnswers,  // writes its code into "KorSyncGUI" and ends
  kWritesNothing,
  kCannotStart,
  kNeverEnds,  // the run's stop flag rises while it is waited for
};

// A started manager that has ended, or that never does.
class ScriptedProcess final : public Process {
 public:
  ScriptedProcess(bool ends, std::atomic<int32_t>& stop)
      : ends_(ends), stop_(stop) {}
  ProcessId Id() const override { return 4242; }
  // The timeout argument is ignored; a process that ends reports exit code 0 at once.
  Win32Error Wait(uint32_t, uint32_t* exit_code) override {
    if (ends_) {
      if (exit_code != nullptr) *exit_code = 0;
      return kErrorSuccess;
    }
    // A process that never ends times out on every wait and raises the shared stop flag on its
    // third wait, which is what kNeverEnds scripts.
    if (++waits_ == 3) stop_ = 1;
    return kErrorWaitTimeout;
  }

 private:
  const bool ends_;
  std::atomic<int32_t>& stop_;
  int waits_ = 0;
};

// The manager application as a test scripts it, one act for every start.
class ScriptedManager final : public Processes {
 public:
  ScriptedManager(SettingsStore& settings, std::atomic<int32_t>& stop)
      : settings_(settings), stop_(stop) {}

  // Sets the act for every later start until the next call; `code` is used by kAnswers only.
  void Script(Act act, uint32_t code = 0) {
    act_ = act;
    code_ = code;
  }
  // The parameters of every start, in order.
  const std::vector<std::wstring>& starts() const { return starts_; }
  const std::wstring& last_program() const { return last_program_; }

  // Every start is recorded, even one that fails, so a test can count questions by starts().
  Win32Error Start(const ProgramStart& start,
                   std::unique_ptr<Process>* process) override {
    last_program_ = start.program;
    starts_.push_back(start.parameters);
    if (act_ == Act::kCannotStart) return kErrorFileNotFound;
    // The code is written before the process is handed back, so it is in place by the time the
    // wait ends.
    if (act_ == Act::kAnswers) {
      EXPECT_EQ(settings_.WriteDword(RegistryHive::kLocalMachine, kSyncKey,
                                     kSyncAnswerValue, code_),
                kErrorSuccess);
    }
    *process =
        std::make_unique<ScriptedProcess>(act_ != Act::kNeverEnds, stop_);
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
  SettingsStore& settings_;
  std::atomic<int32_t>& stop_;
  Act act_ = Act::kWritesNothing;
  uint32_t code_ = 0;
  std::vector<std::wstring> starts_;
  std::wstring last_program_;
};

class FolderQuestionsTest : public korvex::testing::MachineRootTest {
 protected:
  // The manager gets the scripted processes, the registry over the machine settings store and the
  // shared stop flag. Its callback records each pending question as switch text and folder, and
  // records "-" when none is pending.
  void SetUp() override {
    MachineRootTest::SetUp();
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    files_ = posix::NewPosixFileSystem(nullptr);
    processes_ = std::make_unique<ScriptedManager>(*settings_, stop_);
    manager_ = std::make_unique<ManagerApplication>(
        *processes_, *files_, *registry_, kManager, stop_,
        [this](const PendingQuestion* question) {
          pending_.push_back(question == nullptr
                                 ? L"-"
                                 : std::wstring(question->switch_text) +
                                       L" @ " + std::wstring(question->folder));
        });
  }
  // Reset in reverse of their dependencies: the manager before the registry, and the registry
  // before the settings store it was built on.
  void TearDown() override {
    manager_.reset();
    registry_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  uint32_t StoredAnswer() {
    return registry_->ReadSyncNumber(kSyncAnswerValue);
  }
  // Reads the prompt record from the fake KorSync_IPC_FILE region; a region of any other size
  // reads as "<no region>".
  std::wstring PublishedFolder() {
    std::vector<uint8_t> region = objects_.RegionBytes(L"KorSync_IPC_FILE");
    if (region.size() != sizeof(PromptRecord)) return L"<no region>";
    PromptRecord record;
    std::memcpy(&record, region.data(), sizeof record);
    return PromptRecordFolder(record);
  }

  std::atomic<int32_t> stop_{0};
  FakeNamedObjects objects_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<ScriptedManager> processes_;
  std::unique_ptr<ManagerApplication> manager_;
  std::vector<std::wstring> pending_;
};

// Earlier flags and what the manager did -> the flags after, and whether
// the file is copied. Only one of the four codes is an answer: a question
// without one copies nothing, whatever an earlier answer said, and leaves
// the flags as they were.
TEST_F(FolderQuestionsTest, EarlierFlagsAndTheResultDecideTheFlagsAndTheCopy) {
  struct Case {
    AnswerPair before;
    Act act;
    uint32_t code;
    AnswerPair after;
    bool copied;
    bool asked;
  };
  // Codes 100 and 150 are yes and 500 and 550 are no, the second of each standing for all; 7 is no
  // answer. A pair is written as yes, then all.
  const Case cases[] = {
      {{0, 0}, Act::kAnswers, 100, {1, 0}, true, true},
      {{0, 0}, Act::kAnswers, 150, {1, 1}, true, true},
      {{0, 0}, Act::kAnswers, 500, {0, 0}, false, true},
      {{0, 0}, Act::kAnswers, 550, {0, 1}, false, true},
      {{0, 0}, Act::kWritesNothing, 0, {0, 0}, false, true},
      {{0, 0}, Act::kAnswers, 7, {0, 0}, false, true},
      {{0, 0}, Act::kCannotStart, 0, {0, 0}, false, true},
      {{0, 0}, Act::kNeverEnds, 0, {0, 0}, false, true},
      // After an earlier yes for this file only.
      {{1, 0}, Act::kAnswers, 100, {1, 0}, true, true},
      {{1, 0}, Act::kAnswers, 150, {1, 1}, true, true},
      {{1, 0}, Act::kAnswers, 500, {0, 0}, false, true},
      {{1, 0}, Act::kAnswers, 550, {0, 1}, false, true},
      {{1, 0}, Act::kWritesNothing, 0, {1, 0}, false, true},
      {{1, 0}, Act::kAnswers, 7, {1, 0}, false, true},
      {{1, 0}, Act::kCannotStart, 0, {1, 0}, false, true},
      {{1, 0}, Act::kNeverEnds, 0, {1, 0}, false, true},
      // An answer for all stands: nothing is asked.
      {{1, 1}, Act::kAnswers, 500, {1, 1}, true, false},
      {{0, 1}, Act::kAnswers, 100, {0, 1}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "before {" << c.before.yes << "," << c.before.all
                 << "}, act " << static_cast<int>(c.act) << ", code "
                 << c.code);
    // Every case starts with the stop flag down, since kNeverEnds raised it in an earlier case.
    stop_ = 0;
    // An answer left from an earlier question.
    ASSERT_EQ(registry_->WriteSyncNumber(kSyncAnswerValue, 100), kErrorSuccess);
    processes_->Script(c.act, c.code);
    const size_t starts = processes_->starts().size();
    // A new object for each case, so channel_open reports only this case's question.
    FolderQuestions questions(*manager_, objects_, kFolder);
    AnswerPair pair = c.before;
    EXPECT_EQ(questions.AskIfNeeded(PromptSwitch::kMissingOnPc, &pair),
              c.copied);
    EXPECT_EQ(pair, c.after);
    // Exactly one start when asked, and none when an "all" answer stood.
    EXPECT_EQ(processes_->starts().size() - starts, c.asked ? 1u : 0u);
    EXPECT_EQ(questions.channel_open(), c.asked);
    // kMissingOnPc is switch 3. The 100 written above is gone whenever the manager wrote nothing,
    // which shows it was cleared before the start.
    if (c.asked) {
      EXPECT_EQ(processes_->starts().back(), L" -syncreplace 3");
      // Cleared before the start, so that no earlier answer passes on.
      EXPECT_EQ(StoredAnswer(), c.act == Act::kAnswers ? c.code : 0u);
    }
  }
}

TEST_F(FolderQuestionsTest, AQuestionPublishesItsFolderAndTellsWhilePending) {
  // At the first question replace is 0,0, so the manager is asked, and 100 gives a yes for this
  // file only.
  processes_->Script(Act::kAnswers, 100);
  AnswerFlags flags;
  {
    FolderQuestions questions(*manager_, objects_, kFolder);
    EXPECT_TRUE(questions.AskIfNeeded(PromptSwitch::kPcNewer, &flags.replace));
  }
  // The questions object is gone by now, yet the region still holds its folder, and
  // KorSync_IPC_COM was set once.
  EXPECT_EQ(PublishedFolder(), kFolder);
  EXPECT_EQ(objects_.SetCount(L"KorSync_IPC_COM"), 1);
  EXPECT_EQ(processes_->last_program(), kManager);
  // The callback saw the question pending with switch 1, then "-" once the question ended.
  EXPECT_EQ(pending_,
            (std::vector<std::wstring>{
                std::wstring(L" -syncreplace 1 @ ") + kFolder, L"-"}));

  // A channel held by another process beyond the wait does not stop the
  // question.
  objects_.SetMutexBusy(L"KorSync_IPC_COM_MUTEX", true);
  processes_->Script(Act::kAnswers, 150);
  // replace is now 1,0 and its all flag is still 0, so this question is asked in spite of the busy
  // mutex.
  FolderQuestions busy(*manager_, objects_, L"E:\\KorSync\\Other");
  EXPECT_TRUE(busy.AskIfNeeded(PromptSwitch::kDriveNewer, &flags.replace));
  // The busy mutex kept this folder from being published, so the region still shows the first
  // folder, while code 150 set replace to 1,1.
  EXPECT_EQ(PublishedFolder(), kFolder);
  EXPECT_EQ(flags.replace, (AnswerPair{1, 1}));
}

// Each pair serves two questions: an answer for all about a file missing
// on one side answers every later question about a file missing on either
// side, and likewise for newer files.
TEST_F(FolderQuestionsTest, AnAnswerForAllServesBothQuestionsOfItsPair) {
  AnswerFlags flags;
  FolderQuestions pc(*manager_, objects_, L"C:\\Data");
  FolderQuestions drive(*manager_, objects_, L"E:\\KorSync\\TS_KS_W\\Data");

  // Yes for all about a file missing on the drive sets add to 1,1; no for all about a newer drive
  // file sets replace to 0,1.
  processes_->Script(Act::kAnswers, 150);
  EXPECT_TRUE(pc.AskIfNeeded(PromptSwitch::kMissingOnDrive,
                             &flags.For(PromptSwitch::kMissingOnDrive)));
  processes_->Script(Act::kAnswers, 550);
  EXPECT_FALSE(drive.AskIfNeeded(PromptSwitch::kDriveNewer,
                                 &flags.For(PromptSwitch::kDriveNewer)));
  ASSERT_EQ(processes_->starts().size(), 2u);

  // Neither question starts the manager: missing on the PC shares add, newer on the PC shares
  // replace, and the earlier all answers decide them.
  EXPECT_TRUE(drive.AskIfNeeded(PromptSwitch::kMissingOnPc,
                                &flags.For(PromptSwitch::kMissingOnPc)));
  EXPECT_FALSE(pc.AskIfNeeded(PromptSwitch::kPcNewer,
                              &flags.For(PromptSwitch::kPcNewer)));
  // Only the first two questions started the manager, with switches 4 and 2.
  EXPECT_EQ(processes_->starts(), (std::vector<std::wstring>{
                                      L" -syncreplace 4", L" -syncreplace 2"}));
  EXPECT_EQ(flags.add, (AnswerPair{1, 1}));
  EXPECT_EQ(flags.replace, (AnswerPair{0, 1}));
}

TEST_F(FolderQuestionsTest, NoManagerIsStartedOnceTheStopFlagIsUp) {
  // With the flag already up, the manager is never started, and the earlier yes in the pair is
  // kept but copies nothing. A direct Ask reports kStopped with code 0.
  stop_ = 1;
  processes_->Script(Act::kAnswers, 100);
  AnswerPair pair{1, 0};
  FolderQuestions questions(*manager_, objects_, kFolder);
  EXPECT_FALSE(questions.AskIfNeeded(PromptSwitch::kMissingOnDrive, &pair));
  EXPECT_EQ(pair, (AnswerPair{1, 0}));
  EXPECT_TRUE(processes_->starts().empty());
  EXPECT_EQ(manager_->Ask(kSyncDestSwitch),
            (ManagerReply{ManagerOutcome::kStopped, 0}));
}

}  // namespace
}  // namespace korvex
