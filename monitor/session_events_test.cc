// MonitorDialog following its session on a 5.1 host: the decision at
// start-up, console disconnect and connect with the timer-step wait, the
// poll thread across them, the own session's end, one rescan at a time,
// the driver's broadcast and the shut-down.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/device_broadcast.h"
#include "monitor/monitor_dialog.h"
#include "monitor/monitor_dialog_test_fixture.h"

namespace korvex {
namespace {

using monitor_test::ButtonKind;
using monitor_test::kAfterPollStop;
using monitor_test::kPollInterval;
using monitor_test::kVersionKey;
using monitor_test::Manager;
using monitor_test::MonitorDialogTest;
using std::chrono::milliseconds;
using testing::RecordedStart;

// Mirrors the step limit of the console-connect wait: with a slot still held, the 31st timer step
// ends the wait anyway, so tests count steps against this value.
constexpr int kConnectSteps = 31;

// Counts non-overlapping occurrences by restarting the search after each match; for example "aaaa"
// holds "aa" twice, not three times.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Every test starts on a host reporting version 5.1, where sessions are followed, with the
// caller's session 1 also at the console, so Initialize makes the fixture's dialog active and
// scans.
class SessionEventsTest : public MonitorDialogTest {
 protected:
  void SetUp() override {
    MonitorDialogTest::SetUp();
    SetText(kVersionKey, L"CurrentVersion", L"5.1");
    sessions_.SetCallerSession(L"1");
    sessions_.SetConsole(ConsoleSession{L"1", 1000u});
  }

  // The console goes to session `id` (none: a login screen with no one).
  void MoveConsole(std::optional<std::wstring> id) {
    sessions_.SetConsole(
        id ? std::optional<ConsoleSession>(ConsoleSession{*id, 1000u})
           : std::nullopt);
    // Running the pending work lets the dialog handle the change before MoveConsole returns, so
    // callers can check its state at once.
    sessions_.NotifyChange();
    loop_.RunPending();
  }

  std::string Log() {
    std::ifstream in(root_ / "drive_c" / "kvxtapstone.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether the loop was told to quit, and with which code.
  std::optional<int> QuitCode() {
    // A marker quit with a code the dialog never uses: if the dialog already asked to quit, Run
    // returns that code first (0 for a closing session) and RunPending drains the marker;
    // otherwise Run reaches the marker and returns -12345, read as no quit.
    loop_.Post([this] { loop_.Quit(-12345); });
    const int code = loop_.Run();
    if (code == -12345) return std::nullopt;
    loop_.RunPending();  // the marker, left behind by the earlier quit
    return code;
  }
};

TEST_F(SessionEventsTest, StartUpDecidesWhetherThisSessionHasTheConsole) {
  struct Case {
    const char* what;
    std::wstring version;
    bool manager = true;
    std::wstring own = L"1";
    std::optional<std::wstring> console = L"1";
    Win32Error state_error = kErrorSuccess;
    bool active;
    bool inactive_for_good = false;  // no scan, 61221 shown
    std::string log;
  };
  // Fields follow declaration order. Only a failed state query leaves the dialog inactive for good
  // with the box shown; nobody or another session at the console is inactive but shows nothing.
  const Case cases[] = {
      {"own session at the console", L"5.1", true, L"1", L"1", 0, true, false,
       "Session 1, console session 1"},
      {"another session at the console", L"5.2", true, L"1", L"2", 0, false,
       false, "Session 1, console session 2"},
      {"no one at the console", L"5.1", true, L"1", std::nullopt, 0, false,
       false, "console session none"},
      {"no session manager", L"5.1", false, L"1", L"2", 0, true, false,
       "No session manager runs: acting as the console session"},
      {"no own session", L"5.1", true, L"", L"2", 0, true, false,
       "belongs to no login session: acting as the console session"},
      {"own state unknown", L"5.1", true, L"1", L"1", kErrorAccessDenied, false,
       true, "Failed to Register Session Notivication"},
      // Sessions are not followed on 5.0 and 6.0.
      {"Windows 2000", L"5.0", true, L"1", L"2", 0, true, false, ""},
      {"Vista", L"6.0", true, L"1", L"2", 0, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSessions sessions;
    sessions.SetManagerRunning(c.manager);
    sessions.SetCallerSession(c.own);
    if (c.console) sessions.SetConsole(ConsoleSession{*c.console, 1000u});
    if (c.state_error != kErrorSuccess) {
      sessions.FailSessionState(c.own, c.state_error);
    }
    SetText(kVersionKey, L"CurrentVersion", c.version);
    // Each case gets its own FakeSessions in a copy of the host, so one case's session setup never
    // reaches the next.
    MonitorHost host = host_;
    host.sessions = &sessions;
    MonitorDialog dialog(host, strings_, 0);
    // Counts taken before Initialize make the checks relative to whatever the fixture and earlier
    // cases already scanned or showed.
    const int scans = backend_.scan_calls();
    const size_t shown = message_box_.Shown().size();
    dialog.Initialize();
    EXPECT_EQ(dialog.SessionActive(), c.active);
    EXPECT_EQ(backend_.scan_calls(), scans + (c.active ? 1 : 0));
    if (c.inactive_for_good) {
      ASSERT_EQ(message_box_.Shown().size(), shown + 1);
      EXPECT_EQ(message_box_.Shown().back().text,
                strings_.Get(kStrQuerySessionFailed));
    } else {
      EXPECT_EQ(message_box_.Shown().size(), shown);
    }
    // The 5.0 and 6.0 cases leave the log text empty, so no log line is required of them.
    if (!c.log.empty()) {
      EXPECT_NE(Log().find(c.log), std::string::npos);
    }
    dialog.Shutdown();
    // The threads Initialize started (the data thread) end before it goes.
    EXPECT_TRUE(dialog.WaitForThreads(monitor_test::kGiveUp));
  }
}

TEST_F(SessionEventsTest, ListenersStopAtADisconnectAndComeBackAtAConnect) {
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN1"});
  const std::wstring hid = Attach(ButtonKind::kHid, {.serial = L"SN2"});
  dialog_->Initialize();
  ASSERT_TRUE(interfaces_.WaitForPendingRead(panel));
  ASSERT_TRUE(interfaces_.WaitForPendingRead(hid));

  MoveConsole(L"2");
  EXPECT_FALSE(dialog_->SessionActive());
  ASSERT_TRUE(interfaces_.WaitUntilClosed(panel));
  ASSERT_TRUE(interfaces_.WaitUntilClosed(hid));
  EXPECT_EQ(Slots1394() + SlotsHid(), 0u);
  // Away from the console a device change only counts the slots.
  const int scans = backend_.scan_calls();
  dialog_->OnDeviceChange(kDbtDevNodesChanged);
  EXPECT_EQ(backend_.scan_calls(), scans);
  // Console to console (a login screen in between is still not ours).
  MoveConsole(std::nullopt);
  // A move to no console keeps was_console_ false, so OnSessionChange returns before any connect
  // or disconnect handling and no timer is set.
  EXPECT_EQ(loop_.TimersSet(), 0u);

  MoveConsole(L"1");
  // The connect only starts the timer wait: the session stays inactive and nothing is scanned
  // until a step finds every slot free.
  EXPECT_TRUE(dialog_->ConnectWaitPending());
  EXPECT_FALSE(dialog_->SessionActive());
  EXPECT_EQ(backend_.scan_calls(), scans);
  // Every slot is free: the first step ends the wait and rescans.
  EXPECT_EQ(loop_.RunTimers(), 1u);
  EXPECT_FALSE(dialog_->ConnectWaitPending());
  EXPECT_TRUE(dialog_->SessionActive());
  EXPECT_EQ(backend_.scan_calls(), scans + 1);
  EXPECT_NE(Log().find("WTS_CONNECT 29\n"), std::string::npos) << Log();
  Press(ButtonKind::k1394, L"SN1", panel);
  Press(ButtonKind::kHid, L"SN2", hid);
  EXPECT_EQ(processes_.WaitForStarts(2).size(), 2u);
}

TEST_F(SessionEventsTest, ADisconnectDuringTheConnectWaitCancelsIt) {
  // Console 1 -> 2 -> 1 -> 2 within a second.
  dialog_->Initialize();
  const int scans = backend_.scan_calls();
  MoveConsole(L"2");
  MoveConsole(L"1");
  ASSERT_TRUE(dialog_->ConnectWaitPending());
  // The disconnect kills the connect timer before any step has run, so no rescan happens and no
  // timer is left behind.
  MoveConsole(L"2");
  EXPECT_FALSE(dialog_->ConnectWaitPending());
  EXPECT_EQ(loop_.TimersSet(), 0u);
  EXPECT_EQ(loop_.RunTimers(), 0u);
  EXPECT_FALSE(dialog_->SessionActive());
  EXPECT_EQ(backend_.scan_calls(), scans);
  EXPECT_NE(Log().find("Console connect cancelled"), std::string::npos);
}

TEST_F(SessionEventsTest, TheConnectWaitCoversHidSlots) {
  // A HID listener still ending at the reconnect keeps its slot: the rescan
  // must come after it let go, or it would find the slot taken, start no
  // listener, and the drive would go unwatched once the old one leaves.
  const std::wstring hid = Attach(ButtonKind::kHid, {.serial = L"SN2"});
  dialog_->Initialize();
  ASSERT_TRUE(interfaces_.WaitForPendingRead(hid));
  // Holding the cancel keeps the HID listener ending, and its slot taken, past the disconnect.
  interfaces_.HoldCancel(hid, true);
  MoveConsole(L"2");
  ASSERT_TRUE(interfaces_.WaitForHeldCancel(hid));
  MoveConsole(L"1");
  const int scans = backend_.scan_calls();
  // Each of three steps finds the slot taken, logs it and leaves the wait pending, so no scan
  // runs.
  for (int step = 0; step < 3; ++step) EXPECT_EQ(loop_.RunTimers(), 1u);
  EXPECT_TRUE(dialog_->ConnectWaitPending());
  EXPECT_EQ(backend_.scan_calls(), scans);
  // The busy slot's index is logged first, so this listener's slot is index 100; the trailing
  // space separates it from the handle value.
  EXPECT_NE(Log().find("WTS_CONNECT invalid handle 100 "), std::string::npos);

  interfaces_.HoldCancel(hid, false);
  ASSERT_TRUE(interfaces_.WaitUntilClosed(hid));
  // With the slot released, the next step finds nothing busy and finishes the connect with one
  // rescan, which restarts the HID listener.
  EXPECT_EQ(loop_.RunTimers(), 1u);
  EXPECT_FALSE(dialog_->ConnectWaitPending());
  EXPECT_EQ(backend_.scan_calls(), scans + 1);
  Press(ButtonKind::kHid, L"SN2", hid);
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN2")});
}

TEST_F(SessionEventsTest, TheConnectWaitEndsAfter31Steps) {
  const std::wstring hid = Attach(ButtonKind::kHid, {.serial = L"SN2"});
  dialog_->Initialize();
  ASSERT_TRUE(interfaces_.WaitForPendingRead(hid));
  interfaces_.HoldCancel(hid, true);
  MoveConsole(L"2");
  ASSERT_TRUE(interfaces_.WaitForHeldCancel(hid));
  MoveConsole(L"1");
  const int scans = backend_.scan_calls();
  // Steps 1 to 30 each find the slot taken; step k logs 30 - k, so the counter goes 29, 28, down
  // to 0.
  for (int step = 1; step < kConnectSteps; ++step) loop_.RunTimers();
  EXPECT_TRUE(dialog_->ConnectWaitPending());
  EXPECT_EQ(backend_.scan_calls(), scans);
  // The 31st step logs -1, brings connect_steps_ to kConnectSteps and finishes the wait though the
  // slot is still taken; no -2 is ever logged.
  loop_.RunTimers();
  EXPECT_FALSE(dialog_->ConnectWaitPending());
  EXPECT_TRUE(dialog_->SessionActive());
  EXPECT_EQ(backend_.scan_calls(), scans + 1);
  const std::string log = Log();
  EXPECT_NE(log.find("WTS_CONNECT -1\n"), std::string::npos);
  EXPECT_EQ(log.find("WTS_CONNECT -2\n"), std::string::npos);
  interfaces_.HoldCancel(hid, false);
}

TEST_F(SessionEventsTest, ThePollThreadStopsWhileAwayAndOneRunsAfterwards) {
  Attach(ButtonKind::kPolled, {.serial = L"SN9"});
  dialog_->Initialize();
  ASSERT_TRUE(clock_.WaitForSleepOf({kPollInterval}));
  // Away while the poll thread sleeps: it ends at its next look, and sets
  // PollDoneEvent itself.
  MoveConsole(L"2");
  MoveConsole(L"1");
  // The connect's timer step runs on its own thread because its rescan blocks until the poll
  // thread ends, which needs the clock advanced from here.
  std::thread connect([&] { loop_.RunTimers(); });
  // The rescan of the connect waits for the poll thread that was started
  // and has not signalled, although its flag is already clear.
  const auto give_up = std::chrono::steady_clock::now() + monitor_test::kGiveUp;
  while (Log().find("Waiting for the poll thread to end") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(CountOf(Log(), "End Poll Button Status Thread"), 0u);
  // Waking the sleeping poll thread: it finds its flag cleared by the disconnect and ends.
  clock_.Advance(kPollInterval);
  // The next sleep asked of the clock is kAfterPollStop; advancing past it lets the blocked timer
  // step finish, so the join below returns.
  ASSERT_EQ(clock_.WaitForSleepOf({kAfterPollStop}), kAfterPollStop) << Log();
  clock_.Advance(kAfterPollStop);
  connect.join();
  EXPECT_TRUE(dialog_->SessionActive());
  Press(ButtonKind::kPolled, L"SN9", L"");
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN9")});
  const std::string log = Log();
  // Two starts, one at Initialize and one from the reconnect's rescan, against one end, the thread
  // stopped while away: exactly one poll thread runs.
  EXPECT_EQ(CountOf(log, "Start Poll Button Status Thread"), 2u);
  EXPECT_EQ(CountOf(log, "End Poll Button Status Thread"), 1u);
}

TEST_F(SessionEventsTest, APolledPressWhileAwayStartsNothing) {
  Attach(ButtonKind::kPolled, {.serial = L"SN9"});
  dialog_->Initialize();
  ASSERT_TRUE(clock_.WaitForSleepOf({kPollInterval}));
  MoveConsole(L"2");
  // The woken poll thread ends because the session is away, so the later press is never read.
  clock_.Advance(kPollInterval);
  backend_.Press(L"SN9");
  ASSERT_TRUE(dialog_->WaitForEventThreads(monitor_test::kGiveUp));
  EXPECT_TRUE(processes_.Starts().empty());
  EXPECT_EQ(CountOf(Log(), "End Poll Button Status Thread"), 1u);
}

TEST_F(SessionEventsTest, TheOwnSessionsEndEndsTheMonitor) {
  struct Case {
    const char* what;
    std::optional<SessionState> state;
    Win32Error error = kErrorSuccess;
    bool ends;
  };
  // A failed state query falls through to the console check, and with the console unchanged it
  // returns without quitting; closing and gone both quit with code 0.
  const Case cases[] = {
      {"open", SessionState::kOpen, 0, false},
      {"closing", SessionState::kClosing, 0, true},
      {"gone", SessionState::kGone, 0, true},
      // A question that fails once ends nothing.
      {"unknown", std::nullopt, kErrorAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSessions sessions;
    sessions.SetCallerSession(L"1");
    sessions.SetConsole(ConsoleSession{L"1", 1000u});
    MonitorHost host = host_;
    host.sessions = &sessions;
    MonitorDialog dialog(host, strings_, 0);
    dialog.Initialize();
    if (c.state) {
      sessions.SetSessionState(L"1", *c.state);
    } else {
      sessions.FailSessionState(L"1", c.error);
    }
    sessions.NotifyChange();
    EXPECT_EQ(QuitCode(), c.ends ? std::optional<int>(0) : std::nullopt);
    dialog.Shutdown();
    // The threads Initialize started (the data thread) end before it goes.
    EXPECT_TRUE(dialog.WaitForThreads(monitor_test::kGiveUp));
  }
}

TEST_F(SessionEventsTest, ARescanAskedForDuringARescanRunsOnceAfterIt) {
  Attach(ButtonKind::k1394, {.serial = L"SN6"});
  // Failing the enumeration makes the rescan show a message box, so the OnShow callback runs while
  // a rescan is under way.
  interfaces_.FailEnumerate(kErrorAccessDenied);
  int scans_seen = -1;
  int asked = 0;
  // While the first rescan's box is open, two device changes come.
  message_box_.OnShow([&] {
    // Only the first two boxes ask for more rescans; asked counts every box shown, so a third or
    // later box returns at once.
    if (asked++ >= 2) return;
    const int scans = backend_.scan_calls();
    dialog_->OnDeviceChange(kDbtDevNodesChanged);
    dialog_->OnDeviceChange(kDbtDevNodesChanged);
    if (scans_seen < 0) scans_seen = backend_.scan_calls() - scans;
  });
  const int scans = backend_.scan_calls();
  dialog_->Initialize();
  EXPECT_EQ(scans_seen, 0);  // nothing ran inside the first rescan
  // Two scans in all: Initialize's, and one more for the requests that came during it.
  EXPECT_EQ(backend_.scan_calls(), scans + 2);
  EXPECT_NE(Log().find("Rescan under way: one more follows it"),
            std::string::npos);
}

// A broadcast data block of the drive driver.
std::vector<uint8_t> Broadcast(const std::string& path, uint16_t code) {
  // A zeroed block, so the copied name and path each end with a zero byte as long as they fit
  // before the next field.
  std::vector<uint8_t> block(kBroadcastBytes, 0);
  const std::string name = "KVX\\Event";
  std::copy(name.begin(), name.end(), block.begin() + kBroadcastNameOffset);
  std::copy(path.begin(), path.end(), block.begin() + kBroadcastPathOffset);
  // The code goes in little-endian order: 0x402 is stored as 0x02 then 0x04.
  block[kBroadcastCodeOffset] = static_cast<uint8_t>(code);
  block[kBroadcastCodeOffset + 1] = static_cast<uint8_t>(code >> 8);
  return block;
}

TEST_F(SessionEventsTest, ABroadcastPressStartsTheActionOfItsDrive) {
  const std::string path =
      "\\\\?\\USBSTOR#Disk#SN0001#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
  const std::wstring key = ParseDeviceBroadcast(Broadcast(path, 0x402)).key;
  const std::string nameless =
      "\\\\?\\USBSTOR#Disk#X#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
  const std::wstring nameless_key =
      ParseDeviceBroadcast(Broadcast(nameless, 0x402)).key;
  SetText(key, kDeviceInstanceValue, L"USBSTOR\\DISK&VEN_KORVEX\\SN0001_00");
  SetText(nameless_key, kDeviceInstanceValue, L"USBSTOR\\DISK\\_00");
  dialog_->Initialize();

  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  };
  const std::string no_instance =
      "\\\\?\\USBSTOR#Disk#SN0002#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
  // Each block stops before an action: a code other than 0x402, a key with no DeviceInstance
  // value, an instance giving an empty serial, a block too short to parse.
  const Case nothing[] = {
      {"another code", Broadcast(path, 0x401)},
      {"no DeviceInstance", Broadcast(no_instance, 0x402)},
      {"an empty serial number", Broadcast(nameless, 0x402)},
      {"a short block", std::vector<uint8_t>(100, 0)},
  };
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.what);
    interfaces_.RaiseDeviceEvent(kDbtUserDefined, c.block);
    loop_.RunPending();
  }
  // Waiting for the event threads means any start they might make is recorded before the empty
  // check.
  ASSERT_TRUE(dialog_->WaitForEventThreads(monitor_test::kGiveUp));
  EXPECT_TRUE(processes_.Starts().empty());

  interfaces_.RaiseDeviceEvent(kDbtUserDefined, Broadcast(path, 0x402));
  loop_.RunPending();
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN0001")});
  // Away from the console a broadcast is not looked at.
  MoveConsole(L"2");
  interfaces_.RaiseDeviceEvent(kDbtUserDefined, Broadcast(path, 0x402));
  loop_.RunPending();
  ASSERT_TRUE(dialog_->WaitForEventThreads(monitor_test::kGiveUp));
  EXPECT_EQ(processes_.Starts().size(), 1u);
}

TEST_F(SessionEventsTest, ShutDownUnregistersWhereSessionsAreFollowed) {
  dialog_->Initialize();
  dialog_->Shutdown();
  // Shutdown logs its unregistration only where sessions are followed, as on this fixture's 5.1
  // host.
  EXPECT_NE(Log().find("Unregister WTS Session Notifications -- "
                       "pfnWTSUnRegisterSessionNotification"),
            std::string::npos);
  // The watch is closed: a change reaches the monitor no more.
  sessions_.SetConsole(ConsoleSession{L"2", 1000u});
  sessions_.NotifyChange();
  // The dialog keeps the active state it had, though the console moved to session 2.
  EXPECT_TRUE(dialog_->SessionActive());
}

}  // namespace
}  // namespace korvex
