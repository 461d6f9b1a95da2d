// KorSync as the manager application and people start it: a drive
// attached with kvxsim, the manager stand-in, the simulated sessions, and
// what the drive, the settings store, the stand-in's log and the run
// status show, in a fresh machine root per test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/flock_instance_lock.h"
#include "platform/text.h"
#include "sync/run_status.h"
#include "sync/sync_registry.h"
#include "tests/korsync_process_fixture.h"

namespace korvex::sync_process_test {
namespace {

TEST_F(KorSyncProcessTest, ASecondStartEndsAndLeavesTheFirstRunning) {
  Process* first = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kIdle, first->Id())) << Current().reason;

  const auto start = steady_clock::now();
  EXPECT_EQ(Run("KorSync", {}), 0u);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(StillRuns(*first));
  // Its run status is still the first one's.
  EXPECT_EQ(Current().pid, first->Id());
  EXPECT_EQ(Current().state, RunState::kIdle);
}

// "/stop" ends the running instance and itself, and returns only once the
// instance is gone: the lock is free for the next start.
TEST_F(KorSyncProcessTest, AStopSwitchEndsTheRunningInstanceAndItself) {
  for (const wchar_t* stop : {L"/stop", L"-K", L"-quiet"}) {
    SCOPED_TRACE(EncodeUtf8(stop));
    Process* first = StartSync();
    ASSERT_TRUE(WaitForState(RunState::kIdle, first->Id()));

    EXPECT_EQ(Run("KorSync", {stop}), 0u);
    uint32_t code = 0xFF;
    EXPECT_EQ(first->Wait(0, &code), kErrorSuccess)
        << "the stop returned before the instance ended";
    EXPECT_EQ(code, 0u);
    auto lock = posix::NewFlockInstanceLock();
    bool elsewhere = true;
    ASSERT_EQ(lock->Claim(kSyncInstanceName, &elsewhere), kErrorSuccess);
    EXPECT_FALSE(elsewhere);
    lock.reset();
    const RunStatus ended = Current();
    EXPECT_EQ(ended.state, RunState::kEnded);
    EXPECT_EQ(ended.reason, L"stopped");
    // Stopped while watching: the drive stays chosen.
    EXPECT_EQ(ActiveDrive(), L"E");
  }
}

TEST_F(KorSyncProcessTest, AStopWithNoneRunningEndsAndChangesNothing) {
  EXPECT_EQ(Run("KorSync", {L"-q"}), 0u);
  EXPECT_FALSE(fs::exists(root_ / "run" / "KorSync.status"));
  EXPECT_EQ(ActiveDrive(), L"E");
  EXPECT_FALSE(fs::exists(StatusFile()));
}

// Every path to the program holds "/K": started by its full path without
// arguments, it runs.
TEST_F(KorSyncProcessTest, ItsOwnPathIsNoStopSwitch) {
  const fs::path program = fs::path(KORVEX_BIN_DIR) / "KorSync";
  ASSERT_NE(program.string().find("/K"), std::string::npos);
  Process* sync = StartSync();
  EXPECT_TRUE(WaitForState(RunState::kIdle, sync->Id()));
  EXPECT_TRUE(StillRuns(*sync));
  // "KorSyncPath" is that path as the namespace shows it.
  std::wstring shown = L"Z:" + Wide(fs::canonical(program));
  std::replace(shown.begin(), shown.end(), L'/', L'\\');
  EXPECT_EQ(registry_->ReadSyncString(kSyncPathValue), shown);
}

// A run waiting on a question that nobody answers ends on "-stop"; the
// manager is left running.
TEST_F(KorSyncProcessTest, AStopEndsARunThatWaitsOnTheManager) {
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  Script({"hang"});
  Process* sync = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kAsking, sync->Id()));
  ASSERT_TRUE(WaitUntil(
      [&] { return ManagerLog().find("hanging") != std::string::npos; },
      kWaitMs));
  const std::string log = ManagerLog();
  hanging_.push_back(std::stoul(log.substr(log.find("(pid ") + 5)));
  const RunStatus asking = Current();
  ASSERT_TRUE(asking.question.has_value());
  EXPECT_EQ(asking.question->switch_text, L" -syncdest");

  const auto start = steady_clock::now();
  EXPECT_EQ(Run("KorSync", {L"-stop"}), 0u);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5))
      << "the run did not end by itself";
  EXPECT_TRUE(Ended(*sync, 0));
  EXPECT_EQ(::kill(static_cast<pid_t>(hanging_.back()), 0), 0)
      << "the manager was ended";
  EXPECT_EQ(Current().state, RunState::kEnded);
  EXPECT_FALSE(Current().question.has_value());
}

TEST_F(KorSyncProcessTest, SigtermAndTheRegistryStopTheRun) {
  Process* sync = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kIdle, sync->Id()));
  processes_->Terminate(sync->Id(), 0);
  EXPECT_TRUE(Ended(*sync));
  EXPECT_EQ(Current().reason, L"stopped");

  sync = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kIdle, sync->Id()));
  const auto start = steady_clock::now();
  ASSERT_EQ(registry_->WriteSyncNumber(kSyncStateValue, 0), kErrorSuccess);
  EXPECT_TRUE(Ended(*sync));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(Current().reason, L"stopped");
}

TEST_F(KorSyncProcessTest, TheStatusFileChoosesTheRun) {
  // "0": nothing, and no drive chosen any more.
  Status(L"0");
  EXPECT_EQ(Run("KorSync", {}), 0u);
  EXPECT_EQ(ActiveDrive(), L"0");
  EXPECT_EQ(StatusText(), L"0");
  EXPECT_EQ(Current().reason, L"status 0: nothing to do");
  EXPECT_EQ(Current().passes, 0u);

  // "2": one pass, the status 0, no drive chosen; the next start does
  // nothing. The stand-in says yes to all at the first question.
  Registry(L"E", kId, 1);
  Status(L"2");
  PutFile(root_ / "drive_c" / "Data" / "letter.txt", "from the PC");
  Script({"150"});
  EXPECT_EQ(Run("KorSync", {}), 0u);
  EXPECT_EQ(ReadFile(e_ / "KorSync" / "Data" / "letter.txt"), "from the PC");
  EXPECT_NE(ManagerLog().find("start: -syncreplace 4\nfolder: C:\\Data\n"),
            std::string::npos)
      << ManagerLog();
  EXPECT_EQ(Current().pass_end, L"completed");
  EXPECT_EQ(Current().to_drive.done, 1u);
  EXPECT_EQ(StatusText(), L"0");
  EXPECT_EQ(ActiveDrive(), L"0");
  EXPECT_EQ(Current().passes, 1u);
  EXPECT_EQ(Current().mode, L"single");
  Registry(L"E", kId, 1);
  EXPECT_EQ(Run("KorSync", {}), 0u);
  EXPECT_EQ(Current().passes, 0u);
  EXPECT_EQ(Current().reason, L"status 0: nothing to do");

  // "3": the status becomes 1, missing files go both ways without a
  // question, and the program stays.
  Registry(L"E", kId, 1);
  Status(L"3");
  fs::remove(root_ / "run" / "manager.log");
  PutFile(root_ / "drive_c" / "Data" / "notes.txt", "PC notes");
  PutFile(e_ / "KorSync" / "Data" / "photo.jpg", "from the drive");
  Process* sync = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kIdle, sync->Id()));
  EXPECT_EQ(StatusText(), L"1");
  EXPECT_EQ(Current().mode, L"start-up");
  EXPECT_EQ(ManagerLog(), "");
  EXPECT_EQ(ReadFile(e_ / "KorSync" / "Data" / "notes.txt"), "PC notes");
  EXPECT_EQ(ReadFile(root_ / "drive_c" / "Data" / "photo.jpg"),
            "from the drive");
  EXPECT_TRUE(StillRuns(*sync));
}

// Identities that cannot name a folder on the drive sync nothing, however
// the drive's table lists them, and the drive stays as it was.
TEST_F(KorSyncProcessTest, IdentitiesThatCannotNameAFolderSyncNothing) {
  for (const std::wstring id : {L"PC-042", L"..\\..\\.."}) {
    SCOPED_TRACE(EncodeUtf8(id));
    Registry(L"E", id, 1);
    Config({{id, L"ANNSPC", L"KorSync Entries : <> <> "},
            {id, L"ANNSPC", L"C:\\Data"}});
    PutFile(e_ / "KorSync" / "Data" / "keep.txt", "keep");
    PutFile(e_ / "photos" / "holiday.jpg", "jpeg");
    const std::set<std::string> before = Tree(e_);
    EXPECT_EQ(Run("KorSync", {}), 0u);
    EXPECT_EQ(Tree(e_), before);
    EXPECT_EQ(ActiveDrive(), L"0");
    EXPECT_EQ(Current().reason, L"no usable sync identity (KorSyncID)");
  }
}

// Once the manager adds this computer, the first pass copies missing
// files both ways without a question.
TEST_F(KorSyncProcessTest, ADriveWithoutThisComputerAsksForItsFolders) {
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  Script({"add-records C:\\Data"});
  PutFile(root_ / "drive_c" / "Data" / "notes.txt", "PC notes");
  PutFile(e_ / "KorSync" / "Data" / "photo.jpg", "from the drive");
  Process* sync = StartSync();
  ASSERT_TRUE(WaitForState(RunState::kIdle, sync->Id()))
      << ManagerLog() << Current().reason;
  EXPECT_NE(ManagerLog().find("start: -syncdest\n"), std::string::npos)
      << ManagerLog();
  EXPECT_EQ(registry_->ReadSyncNumber(kSyncStateValue), 1u);
  EXPECT_EQ(Current().entries, std::vector<std::wstring>{L"C:\\Data"});
  EXPECT_EQ(ReadFile(e_ / "KorSync" / "Data" / "notes.txt"), "PC notes");
  EXPECT_EQ(ReadFile(root_ / "drive_c" / "Data" / "photo.jpg"),
            "from the drive");
  EXPECT_EQ(CountOf(ManagerLog(), "start: "), 1u) << ManagerLog();
  EXPECT_TRUE(StillRuns(*sync));
}

TEST_F(KorSyncProcessTest, WithoutAManagerTheProgramEnds) {
  Config({{L"OTHER-PC-01", L"OTHER", L"C:\\Theirs"}});
  fs::remove(manager_);
  EXPECT_EQ(Run("KorSync", {}), 0u);
  EXPECT_EQ(Current().reason,
            L"the manager application could not be started for the setup");
  EXPECT_EQ(Current().passes, 0u);
}

}  // namespace
}  // namespace korvex::sync_process_test
