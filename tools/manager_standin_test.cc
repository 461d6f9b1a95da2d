#include "tools/manager_standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_named_objects.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/recording_processes.h"
#include "shared/progress_channel.h"
#include "sync/prompt_record.h"
#include "sync/sync_config_file.h"
#include "sync/sync_registry.h"
#include "tools/manager_script.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using korvex::testing::RecordedStart;

// Leading, trailing and repeated blanks are ignored, and an empty line or "none" gives the default
// script, which has no answer. After "run", the rest of the line is kept as the command, quotes
// included. add-records entries are split at '|' and trimmed, and the empty entry after a trailing
// '|' is dropped. Each bad line must fail and set an error: an unknown word, "delay" without its
// numbers, a word where the delay should be, "run" with no command, and a number with text joined
// to it.
TEST(ManagerScriptTest, ParsesTheWordsOfALine) {
  struct Case {
    const char* line;
    ManagerScript script;
  };
  const Case cases[] = {
      {"150", {.answer = 150}},
      {"", {}},
      {"none", {}},
      {"  delay 250   550 ", {.answer = 550, .delay_ms = 250}},
      {"hang", {.hang = true}},
      {"100 run touch '/tmp/a b' && echo 150",
       {.answer = 100, .command = L"touch '/tmp/a b' && echo 150"}},
      {"add-records C:\\Data | <MYDOCUMENTS>\\My Projects|",
       {.add_records = true,
        .entries = {L"C:\\Data", L"<MYDOCUMENTS>\\My Projects"}}},
      {"add-records", {.add_records = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ManagerScript script;
    std::string error;
    ASSERT_TRUE(ParseManagerScript(c.line, &script, &error)) << error;
    EXPECT_EQ(script, c.script);
  }
  for (const char* bad : {"yes", "delay", "delay soon 100", "run", "150x"}) {
    ManagerScript script;
    std::string error;
    EXPECT_FALSE(ParseManagerScript(bad, &script, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The drives in memory.
class MemoryDrives : public SimulatedDrives {
 public:
  Win32Error Load(std::vector<SimulatedDrive>* drives,
                  std::vector<std::string>*) override {
    *drives = drives_;
    return kErrorSuccess;
  }
  // The change is applied to drives_ itself, so a test can read the result directly afterwards,
  // such as flags.locked being cleared by -unlock.
  Win32Error Update(const Change& change) override { return change(drives_); }

  std::vector<SimulatedDrive> drives_;
};

// A clock whose sleeps only count.
class CountingClock : public Clock {
 public:
  TimePoint Now() override { return now_; }
  // Time moves only by the sleeps, so a delay script costs no real time and its length can be
  // checked exactly in slept_.
  void SleepFor(std::chrono::milliseconds duration) override {
    slept_.push_back(duration);
    now_ += duration;
  }
  std::vector<std::chrono::milliseconds> slept_;

 private:
  TimePoint now_;
};

class ManagerStandinTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    fs::create_directories(root_ / "drive_e");
    std::ofstream(root_ / "mounts")
        << "E:\t" << (root_ / "drive_e").string() << "\tfixed\n";
    settings_ = posix::OpenMachineSettingsStore();
    registry_ = std::make_unique<SyncRegistry>(*settings_);
    files_ = posix::NewPosixFileSystem(nullptr);
    SimulatedDrive drive;
    drive.serial = L"KX100";
    drive.volumes = {{L'F', 7, L"NTFS"}, {L'G', 7, L"NTFS"}};
    drives_.drives_ = {drive};
  }
  // registry_ holds a reference to *settings_, so it is released first, and both go before the
  // base TearDown removes the root.
  void TearDown() override {
    registry_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  // No command bus is given (it stays null); none of these tests asks for a backup.
  int Run(const std::wstring& command_line) {
    ManagerStandinHost host{
        .drives = &drives_,
        .settings = settings_.get(),
        .objects = &objects_,
        .files = files_.get(),
        .processes = processes_.get(),
        .clock = &clock_,
        .record = [this](const std::string& line) { log_ += line + "\n"; },
        .next_answer =
            [this](std::string* line) {
              if (queue_.empty()) return false;
              *line = queue_.front();
              queue_.pop_front();
              return true;
            },
        .default_script = default_script_,
        .sync_program = sync_program_,
        .keep_locked = keep_locked_,
        .wait_forever = [this] { ++hangs_; },
        .session = session_,
    };
    std::string out;
    return RunManagerStandin(command_line, host, &out);
  }

  korvex::testing::FakeNamedObjects objects_;
  // Held by pointer so that a test can replace it with a fresh recorder, which clears the record
  // of starts; Run reads processes_.get() on each call.
  std::unique_ptr<korvex::testing::RecordingProcesses> processes_ =
      std::make_unique<korvex::testing::RecordingProcesses>();
  CountingClock clock_;
  std::string session_;
  MemoryDrives drives_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<SyncRegistry> registry_;
  std::unique_ptr<FileSystem> files_;
  std::deque<std::string> queue_;
  std::string default_script_;
  std::wstring sync_program_;
  bool keep_locked_ = false;
  std::string log_;
  int hangs_ = 0;
};

TEST_F(ManagerStandinTest, UnlockUnlessToldToKeepTheDriveLocked) {
  // Keeping the drive locked still exits with kManagerOk; only the log line and the flag differ.
  drives_.drives_[0].flags.locked = true;
  keep_locked_ = true;
  EXPECT_EQ(Run(L"-unlock KX100"), kManagerOk);
  EXPECT_TRUE(drives_.drives_[0].flags.locked);
  keep_locked_ = false;
  EXPECT_EQ(Run(L"-unlock KX100"), kManagerOk);
  EXPECT_FALSE(drives_.drives_[0].flags.locked);
  EXPECT_EQ(log_,
            "start: -unlock KX100\nleft KX100 locked\n"
            "start: -unlock KX100\nunlocked KX100\n");
}

TEST_F(ManagerStandinTest, FormatIsRecordedOnly) {
  EXPECT_EQ(Run(L"-format"), kManagerOk);
  EXPECT_EQ(log_, "start: -format\nformat requested\n");
}

TEST_F(ManagerStandinTest, EachStartNamesTheSessionItWasStartedIn) {
  // The first run has an empty session, so its line has no prefix and the log starts with it (find
  // returns 0); the second gets "session 2: ".
  Run(L"-unlock KX100");
  session_ = "2";
  Run(L"-unlock KX100");
  EXPECT_EQ(log_.find("start: -unlock KX100\nunlocked KX100\n"), 0u) << log_;
  EXPECT_NE(log_.find("\nsession 2: start: -unlock KX100\n"), std::string::npos)
      << log_;
}

TEST_F(ManagerStandinTest, SyncNowMakesTheDriveActiveAndStartsKorSync) {
  struct Case {
    const char* name;
    std::wstring serial;
    std::wstring sync_program;
    Win32Error start_error;
    int status;
    std::wstring active_drive;
    std::wstring started;  // empty: nothing
    std::string logged;
  };
  const Case cases[] = {
      {"beside the stand-in", L"KX100", L"", kErrorSuccess, kManagerOk, L"F",
       L"C:\\Korvex\\KorSync", "started C:\\Korvex\\KorSync (pid "},
      {"named by the environment", L"KX100", L"/opt/k/KorSync", kErrorSuccess,
       kManagerOk, L"F", L"/opt/k/KorSync", "started /opt/k/KorSync"},
      {"not there yet", L"KX100", L"", kErrorFileNotFound, kManagerOk, L"F",
       L"C:\\Korvex\\KorSync",
       "KorSync not started: no program at C:\\Korvex\\KorSync"},
      {"no such drive", L"KX999", L"", kErrorSuccess, kManagerFailed, L"", L"",
       "no volume of a drive KX999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the sync key, the recorder and the log, so no case sees what an earlier one
    // wrote or started.
    settings_->DeleteTree(RegistryHive::kLocalMachine, kSyncKey);
    processes_ = std::make_unique<korvex::testing::RecordingProcesses>();
    log_.clear();
    sync_program_ = c.sync_program;
    const std::wstring program =
        c.sync_program.empty() ? L"C:\\Korvex\\KorSync" : c.sync_program;
    if (c.start_error != kErrorSuccess) {
      processes_->FailStartsOf(program, c.start_error);
    }
    EXPECT_EQ(Run(L"-syncnow " + c.serial), c.status);
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
    RegistryValue value;
    if (c.active_drive.empty()) {
      EXPECT_NE(settings_->GetValue(RegistryHive::kLocalMachine, kSyncKey,
                                    kActiveDriveValue, &value),
                kErrorSuccess);
    } else {
      EXPECT_EQ(registry_->ReadSyncString(kActiveDriveValue), c.active_drive);
      EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 1u);
    }
    std::vector<RecordedStart> expected;
    if (!c.started.empty()) expected.push_back({false, c.started, L""});
    EXPECT_EQ(processes_->Starts(), expected);
  }
}

TEST_F(ManagerStandinTest, QuestionsAreAnsweredFromTheQueueThenTheDefault) {
  SyncPromptChannel channel(objects_);
  // The prompt is published once and serves all seven runs, and each -syncreplace run takes the
  // next queued line, whatever its number argument. "delay 300 150" sleeps 300 ms and writes 150;
  // "none" writes nothing; the key-value line writes 550 directly; "hang" calls wait_forever and
  // still exits with kManagerOk; "bad words" fails. Once the queue is empty, the default "500" is
  // used, and after it is cleared there is no script, so the run fails.
  ASSERT_TRUE(channel.Publish(MakePromptRecord(L"E:\\KorSync\\TS_KS_W\\a")));
  queue_ = {"delay 300 150", "none",
            "SOFTWARE\\Korvex\\KorSync\tKorSyncGUI\t550", "hang", "bad words"};
  default_script_ = "500";

  EXPECT_EQ(Run(L"-syncreplace 3"), kManagerOk);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 150u);
  EXPECT_EQ(clock_.slept_, std::vector<std::chrono::milliseconds>{
                               std::chrono::milliseconds(300)});
  // Setting the answer back to 0 is what lets the next check show that "none" wrote nothing.
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncAnswerValue, 0), kErrorSuccess);
  EXPECT_EQ(Run(L"-syncreplace 1"), kManagerOk);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 0u);
  // The earlier form of a line: a value under a key.
  EXPECT_EQ(Run(L"-syncreplace 2"), kManagerOk);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 550u);
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncAnswerValue, 0), kErrorSuccess);
  EXPECT_EQ(Run(L"-syncreplace 4"), kManagerOk);
  EXPECT_EQ(hangs_, 1);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 0u);
  EXPECT_EQ(Run(L"-syncreplace 4"), kManagerFailed);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 0u);
  // The queue is empty: the default script.
  EXPECT_EQ(Run(L"-syncreplace 4"), kManagerOk);
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncAnswerValue), 500u);
  default_script_.clear();
  EXPECT_EQ(Run(L"-syncreplace 4"), kManagerFailed);

  // Checks the order of the log for the first two runs: the start line, the folder from the
  // prompt, the wait, then the answer or "no answer".
  EXPECT_NE(log_.find("start: -syncreplace 3\n"
                      "folder: E:\\KorSync\\TS_KS_W\\a\n"
                      "waiting 300 ms\n"
                      "answered 150\n"
                      "start: -syncreplace 1\n"
                      "folder: E:\\KorSync\\TS_KS_W\\a\n"
                      "no answer\n"),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("bad scripted answer: bad words"), std::string::npos);
  EXPECT_NE(log_.find("no scripted answer"), std::string::npos);
  // The stand-in takes the signal, as the manager's wait would.
  EXPECT_FALSE(objects_.EventPending(L"KorSync_IPC_COM"));
}

TEST_F(ManagerStandinTest, TheSetupAddsRecordsBesideThoseOfTheComputer) {
  constexpr wchar_t kId[] = L"PC-ANN-0042";
  // The active drive E maps to root_/drive_e, so the config file at E:\.KorSyncConfig is written
  // to and read from there.
  ASSERT_EQ(registry_->WriteSyncString(kActiveDriveValue, L"E"), kErrorSuccess);
  ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, kId), kErrorSuccess);
  SyncConfigFile file(*files_, L"E:\\.KorSyncConfig");
  const std::wstring header = L"KorSync Entries : <ann> <C:\\Docs> ";
  ASSERT_EQ(file.Write({L"KorSync",
                        {{kId, L"TESTHOST", header},
                         {kId, L"TESTHOST", L"C:\\Old"},
                         {L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}}}),
            kErrorSuccess);
  queue_ = {"add-records C:\\New", "none"};
  EXPECT_EQ(Run(L"-syncdest"), kManagerOk);
  // Nothing to add.
  EXPECT_EQ(Run(L"-syncdest"), kManagerOk);
  SyncConfig config;
  ASSERT_TRUE(file.Read(&config));
  // The new record goes after this computer's existing records (header first) and before another
  // computer's record. The second run ("none") adds nothing.
  EXPECT_EQ(config.records, (std::vector<ConfigRecord>{
                                {kId, L"TESTHOST", header},
                                {kId, L"TESTHOST", L"C:\\Old"},
                                {kId, L"TESTHOST", L"C:\\New"},
                                {L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}}));
  // The setup has no folder to show.
  EXPECT_EQ(log_.find("folder:"), std::string::npos) << log_;

  // Without an identity there is nothing to add records for.
  ASSERT_EQ(registry_->WriteSyncString(kSyncIdValue, L""), kErrorSuccess);
  // With an empty identity, add-records fails with kManagerFailed.
  queue_ = {"add-records C:\\New"};
  EXPECT_EQ(Run(L"-syncdest"), kManagerFailed);
}

}  // namespace
}  // namespace korvex
