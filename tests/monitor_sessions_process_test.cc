// Tapstone following its session, as users of one machine see it: monitors
// of simulated sessions on a 5.1 host, the console moved by kvxsim, drives
// arriving and leaving, the drive driver's broadcast, and a monitor that
// asks logind from outside any login session.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/logind_sessions.h"
#include "tests/monitor_process_fixture.h"

namespace korvex {
namespace {

using monitor_process_test::CountOf;
using monitor_process_test::kWaitMs;
using monitor_process_test::MonitorProcessTest;
using monitor_process_test::WaitUntil;
using std::chrono::milliseconds;

class MonitorSessionsProcessTest : public MonitorProcessTest {
 protected:
  void SetUp() override {
    MonitorProcessTest::SetUp();
    SetWindowsVersion(L"5.1");
  }

  // Starts a monitor in `session` and waits for its first scan (a monitor
  // away from the console only counts its slots).
  void StartIn(const std::wstring& session) {
    const size_t done = CountOf(Log(), "HID Devices found");
    running_.push_back(Start("Tapstone", {L"-debug"},
                             "tapstone" + EncodeUtf8(session), L"", session));
    ASSERT_TRUE(WaitUntil(
        [&] { return CountOf(Log(), "HID Devices found") > done; }, kWaitMs))
        << Log();
  }

  // Gives the console to `session` and waits until `lines` more lines
  // `line` are in the log.
  void Console(const std::wstring& session) { Kvxsim({L"console", session}); }
  bool WaitForMore(const std::string& line, size_t before, size_t more = 1) {
    return WaitUntil([&] { return CountOf(Log(), line) >= before + more; },
                     kWaitMs);
  }

  // Presses each drive and waits for the start the session's monitor
  // makes.
  void PressEach(const std::vector<std::wstring>& serials,
                 const std::string& session) {
    for (const std::wstring& serial : serials) {
      SCOPED_TRACE(EncodeUtf8(serial));
      Kvxsim({L"press", serial});
      EXPECT_TRUE(WaitForStart("session " + session + ": start: -backupNow " +
                               EncodeUtf8(serial)))
          << Started() << Log();
    }
  }

  // Waits until the 1394 and the HID listener have started `times` times
  // in all: a press before a listener's flush would be dropped.
  bool WaitForListeners(size_t times) {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          return CountOf(log, "Serial Number -->KX1394<--") >= times &&
                 CountOf(log, "HID Serial Number -->KXHID<--") >= times;
        },
        kWaitMs);
  }

  const std::vector<std::wstring> kSerials = {L"KX1394", L"KXHID", L"KXPOLL"};
  void AttachEachKind() {
    Attach(L"KX1394", {L"--panel", L"1394", L"--volume", L"E:NTFS"});
    Attach(L"KXHID", {L"--panel", L"hid", L"--volume", L"F:NTFS"});
    Attach(L"KXPOLL", {L"--flag", L"poll", L"--volume", L"G:NTFS"});
  }
};

TEST_F(MonitorSessionsProcessTest, TwoSessionsPressesGoWhereTheConsoleIs) {
  AttachEachKind();
  StartIn(L"1");
  StartIn(L"2");
  // One instance per session: both run.
  uint32_t code = 0;
  EXPECT_EQ(running_[0]->Wait(0, &code), kWaitTimeout);
  EXPECT_EQ(running_[1]->Wait(0, &code), kWaitTimeout);
  EXPECT_NE(Log().find("Session 2, console session 1"), std::string::npos);
  ASSERT_TRUE(WaitForListeners(1)) << Log();
  PressEach(kSerials, "1");

  const size_t panels = CountOf(Log(), "Serial Number -->KX1394<--");
  Console(L"2");
  // Session 1's monitor stops listening, session 2's starts (the two write
  // to one log in no fixed order).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = Log();
        return CountOf(log, "WTS_CONSOLE_DISCONNECT") == 1 &&
               CountOf(log, "WTS_CONSOLE_CONNECT") == 1 &&
               CountOf(log, "Serial Number -->KX1394<--") > panels &&
               CountOf(log, "HID Serial Number -->KXHID<--") >= 2;
      },
      kWaitMs))
      << Log();
  PressEach(kSerials, "2");
  std::this_thread::sleep_for(milliseconds(2000));
  const std::string started = Started();
  EXPECT_EQ(CountOf(started, "session 1: start: "), 3u) << started;
  EXPECT_EQ(CountOf(started, "session 2: start: "), 3u) << started;
}

TEST_F(MonitorSessionsProcessTest, QuickSwitchesEndWhereTheConsoleIs) {
  AttachEachKind();
  StartIn(L"1");
  ASSERT_TRUE(WaitForListeners(1)) << Log();
  // Away and back within a second: all listeners restart.
  size_t scans = CountOf(Log(), "Number of Drives Scanned");
  Console(L"2");
  // Seen before it is undone (two quick writes could read as none).
  ASSERT_TRUE(WaitForLog("WTS_CONSOLE_DISCONNECT")) << Log();
  Console(L"1");
  ASSERT_TRUE(WaitForMore("Number of Drives Scanned", scans)) << Log();
  ASSERT_TRUE(WaitForListeners(2)) << Log();
  PressEach(kSerials, "1");

  // 1 -> 2 -> 1 -> 2 within a second: away, and nothing reacts.
  Console(L"2");
  Console(L"1");
  Console(L"2");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = Log();
        return log.rfind("WTS_CONSOLE_DISCONNECT") >
               log.rfind("WTS_CONSOLE_CONNECT");
      },
      kWaitMs));
  std::this_thread::sleep_for(milliseconds(1000));
  const size_t starts = CountOf(Started(), "start: ");
  for (const std::wstring& serial : kSerials) Kvxsim({L"press", serial});
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(CountOf(Started(), "start: "), starts) << Started();

  // Console 0: no session has it; then back to 1.
  Console(L"0");
  std::this_thread::sleep_for(milliseconds(500));
  scans = CountOf(Log(), "Number of Drives Scanned");
  Console(L"1");
  ASSERT_TRUE(WaitForMore("Number of Drives Scanned", scans)) << Log();
  ASSERT_TRUE(WaitForListeners(3)) << Log();
  // The presses made while away were the polled drive's latch and the
  // front panel's reports to no one: only the polled one is still there.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CountOf(Started(), "session 1: start: -backupNow KXPOLL") == 2;
      },
      kWaitMs))
      << Started();
  const size_t after = CountOf(Started(), "start: ");
  Kvxsim({L"press", L"KX1394"});
  Kvxsim({L"press", L"KXHID"});
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(Started(), "start: ") == after + 2; }, kWaitMs))
      << Started();
}

TEST_F(MonitorSessionsProcessTest, NoSessionAtTheConsoleMeansNoOneReacts) {
  AttachEachKind();
  Console(L"0");
  StartIn(L"1");
  EXPECT_NE(Log().find("Session 1, console session none"), std::string::npos)
      << Log();
  EXPECT_EQ(CountOf(Log(), "Number of Drives Scanned"), 0u);
  for (const wchar_t* serial : {L"KX1394", L"KXHID"}) {
    Kvxsim({L"press", serial});
  }
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(CountOf(Started(), "start: "), 0u) << Started();
}

TEST_F(MonitorSessionsProcessTest, LogindWithoutAnOwnSessionActsAsConsole) {
  // Asked from this test's own process, which the monitor's inherits from.
  if (!posix::NewLogindSessions()->CallerSession().empty()) {
    GTEST_SKIP() << "this process belongs to a login session";
  }
  Attach(L"KX1394", {L"--panel", L"1394"});
  Console(L"0");  // what a simulated backend would say; logind is asked
  running_.push_back(Start("Tapstone", {L"-debug"}, "tapstone", L"", L""));
  ASSERT_TRUE(WaitForLog("HID Devices found")) << Log();
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "acting as the console session"), 1u) << log;
  EXPECT_TRUE(log.find("No session manager runs") != std::string::npos ||
              log.find("belongs to no login session") != std::string::npos)
      << log;
  Kvxsim({L"press", L"KX1394"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX1394")) << Started();
}

TEST_F(MonitorSessionsProcessTest, ADriveAttachedAfterStartIsFollowed) {
  StartIn(L"1");
  Attach(L"KXNEW", {L"--panel", L"1394"});
  ASSERT_TRUE(WaitForLog("Serial Number -->KXNEW<--")) << Log();
  Kvxsim({L"press", L"KXNEW"});
  EXPECT_TRUE(WaitForStart("session 1: start: -backupNow KXNEW"));
  Kvxsim({L"detach", L"KXNEW"});
  // Its listener ends with its device; the removal comes first, then the
  // node change that rescans.
  ASSERT_TRUE(WaitForLog("1394 Thread end")) << Log();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = Log();
        const size_t removed = log.find("Remove\n");
        return removed != std::string::npos &&
               log.find("DBT_DEVNODES_CHANGED", removed) != std::string::npos;
      },
      kWaitMs))
      << Log();
}

TEST_F(MonitorSessionsProcessTest, TheDriversBroadcastOfAPress) {
  Attach(L"KXB", {L"--flag", L"poll", L"--volume", L"E:NTFS"});
  StartIn(L"1");
  Kvxsim({L"broadcast", L"KXB", L"--name", L"KVX\\Evenx"});
  ASSERT_TRUE(WaitForLog("Broadcast ignored: another event name")) << Log();
  Kvxsim({L"broadcast", L"KXB", L"--code", L"0x401"});
  ASSERT_TRUE(WaitForLog("Broadcast ignored: event code not a button press"))
      << Log();
  // A block one byte short of its layout.
  std::ofstream(root_ / "short.bin", std::ios::binary)
      << std::string(349, '\0');
  Kvxsim({L"broadcast", L"KXB", L"--raw",
          DecodeUtf8((root_ / "short.bin").string())});
  ASSERT_TRUE(WaitForLog("Broadcast ignored: shorter than 350 bytes (349"))
      << Log();
  Kvxsim({L"broadcast", L"KXB"});
  EXPECT_TRUE(WaitForStart("session 1: start: -backupNow KXB")) << Log();
  EXPECT_TRUE(WaitForLog("Serial Number found is -->KXB_00<--")) << Log();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(CountOf(Started(), "start: "), 1u) << Started();
}

}  // namespace
}  // namespace korvex
