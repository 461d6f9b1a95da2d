// The sync's questions asked of the real manager stand-in: started by its
// install path in any letter case, reading the folder from the prompt
// channel and answering through "KorSyncGUI", or never ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"
#include "sync/folder_questions.h"
#include "sync/manager_application.h"
#include "sync/manager_command.h"
#include "sync/sync_config_file.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Reads the whole file as bytes. A missing file yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts non-overlapping matches: for "aaaa" and "aa" the search resumes past each match and finds
// 2.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

class ManagerQuestionsProcessTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // Installed as the monitor's tests install it: lower case, no ".exe".
    const fs::path manager_app = root_ / "drive_c" / "Korvex" / "ManagerApp";
    fs::create_directories(manager_app);
    fs::copy_file(fs::path(KORVEX_BIN_DIR) / "manager-standin",
                  manager_app / "korutilities");
    fs::create_directories(root_ / "drive_e");
    // Mounts E: as a fixed drive backed by drive_e, for the setup question's config file.
    std::ofstream(root_ / "mounts")
        << "E:\t" << (root_ / "drive_e").string() << "\tfixed\n";
    settings_ = posix::OpenMachineSettingsStore();
    ASSERT_EQ(
        settings_->CreateKey(RegistryHive::kLocalMachine, kSuiteKey, nullptr),
        kErrorSuccess);
    // ReadInstallPath returns this value, which ManagerCommand turns into the command the manager
    // is started with.
    ASSERT_EQ(settings_->WriteString(RegistryHive::kLocalMachine, kSuiteKey,
                                     kInstallPathValue, L"C:\\Korvex\\"),
              kErrorSuccess);
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    objects_ = NewHostNamedObjects();
    files_ = posix::NewPosixFileSystem(nullptr);
    processes_ = posix::NewHostProcesses();
    manager_ = std::make_unique<ManagerApplication>(
        *processes_, *files_, *registry_,
        ManagerCommand(registry_->ReadInstallPath()), stop_);
  }
  // The manager holds references to the registry, so it goes first. The named objects are released
  // before those left under the root are removed.
  void TearDown() override {
    manager_.reset();
    objects_.reset();
    RemoveHostNamedObjectsOfRoot();
    registry_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  void Script(const std::vector<std::string>& lines) {
    fs::create_directories(root_ / "run");
    std::ofstream answers(root_ / "run" / "manager.answers");
    for (const std::string& line : lines) answers << line << "\n";
  }
  std::string Log() { return ReadFile(root_ / "run" / "manager.log"); }

  std::atomic<int32_t> stop_{0};
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<NamedObjects> objects_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<ManagerApplication> manager_;
};

TEST_F(ManagerQuestionsProcessTest, TheStandinAnswersAsScripted) {
  const fs::path ran = root_ / "ran";
  Script(
      {"150", "none", "delay 200 500 run echo ran > '" + ran.string() + "'"});
  std::wstring deep = L"C:\\Data";
  while (deep.size() < 300) deep += L"\\Folder";
  AnswerFlags flags;
  {
    FolderQuestions pc(*manager_, *objects_, deep);
    EXPECT_TRUE(pc.AskIfNeeded(PromptSwitch::kMissingOnDrive, &flags.add));
    // The "none" line writes no answer, so the code is 0, AskIfNeeded returns false and replace
    // stays {0, 0}.
    EXPECT_FALSE(pc.AskIfNeeded(PromptSwitch::kPcNewer, &flags.replace));
  }
  {
    FolderQuestions drive(*manager_, *objects_, L"E:\\KorSync\\TS_KS_W\\x");
    EXPECT_FALSE(drive.AskIfNeeded(PromptSwitch::kDriveNewer, &flags.replace));
    // Yes to all about a file missing on the drive answers this one too.
    EXPECT_TRUE(drive.AskIfNeeded(PromptSwitch::kMissingOnPc, &flags.add));
  }
  EXPECT_EQ(flags.add, (AnswerPair{1, 1}));
  EXPECT_EQ(flags.replace, (AnswerPair{0, 0}));
  EXPECT_EQ(ReadFile(ran), "ran\n");

  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "start: "), 3u) << log;
  const std::string shown = "..." + EncodeUtf8(deep.substr(deep.size() - 247));
  EXPECT_NE(log.find("start: -syncreplace 4\nfolder: " + shown +
                     "\nanswered 150\n"
                     "start: -syncreplace 1\nfolder: " +
                     shown +
                     "\nno answer\n"
                     "start: -syncreplace 2\nfolder: E:\\KorSync\\TS_KS_W\\x\n"
                     "waiting 200 ms\nran: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("answered 500\n"), std::string::npos) << log;
}

// The setup question: the stand-in adds this computer's records to the
// drive's table before it ends.
TEST_F(ManagerQuestionsProcessTest, TheSetupAddsThisComputersRecords) {
  constexpr wchar_t kId[] = L"PC-ANN-0042";
  ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, L"E"), kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, kId), kErrorSuccess);
  SyncConfigFile config_file(*files_, L"E:\\.KorSyncConfig");
  const SyncConfig before{L"KorSync",
                          {{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}}};
  ASSERT_EQ(config_file.Write(before), kErrorSuccess);
  Script({"add-records C:\\Data|<MYDOCUMENTS>\\Projects"});

  // The setup question passes no folder, so the listener sees an empty one.
  EXPECT_EQ(manager_->Ask(kSyncDestSwitch).outcome, ManagerOutcome::kEnded);
  SyncConfig after;
  ASSERT_TRUE(config_file.Read(&after));
  EXPECT_TRUE(HasRecordsOf(after, kId));
  EXPECT_NE(FindEntriesHeader(after, kId), nullptr);
  EXPECT_EQ(
      EntryTextsOf(after, kId),
      (std::vector<std::wstring>{L"C:\\Data", L"<MYDOCUMENTS>\\Projects"}));
  EXPECT_EQ(after.records.front(), before.records.front());
}

// A manager that never ends holds the question until the run stops: the
// wait ends then, the manager is left running, and nothing is copied.
TEST_F(ManagerQuestionsProcessTest, AStopEndsTheWaitOnAManagerThatNeverEnds) {
  Script({"hang"});
  // An earlier answer is stored so that the final check proves Ask cleared it before starting the
  // manager.
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncAnswerValue, 150), kErrorSuccess);
  std::thread stopper([this] {
    for (int i = 0; i < 200 && Log().find("hanging") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    stop_ = 1;
  });
  AnswerPair pair{1, 0};
  FolderQuestions questions(*manager_, *objects_, L"C:\\Data");
  // Stopped, so nothing is answered: AskIfNeeded returns false and the pair keeps its values.
  EXPECT_FALSE(questions.AskIfNeeded(PromptSwitch::kMissingOnDrive, &pair));
  const auto stopped = steady_clock::now();
  stopper.join();
  EXPECT_EQ(pair, (AnswerPair{1, 0}));
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 0u);

  const std::string log = Log();
  const size_t pid_at = log.find("(pid ");
  ASSERT_NE(pid_at, std::string::npos) << log;
  // The pid follows the five characters of "(pid ".
  const ProcessId pid = std::stoul(log.substr(pid_at + 5));
  std::vector<ProcessEntry> running;
  ASSERT_EQ(processes_->ListProcesses(&running), kErrorSuccess);
  bool found = false;
  for (const ProcessEntry& entry : running) found |= entry.id == pid;
  EXPECT_TRUE(found) << "the manager was ended";
  // The stop flag is checked every 50 ms, so the wait must end well within 5 s.
  EXPECT_LT(steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_EQ(processes_->Terminate(pid, 0), kErrorSuccess);
}

}  // namespace
}  // namespace korvex
