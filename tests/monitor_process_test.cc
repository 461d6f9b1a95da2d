// Tapstone as a user runs it: simulated drives driven by kvxsim, a button
// press, and what it starts (the manager stand-in records every start), in
// a fresh machine root per test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/monitor_process_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using monitor_process_test::CountOf;
using monitor_process_test::kTapstoneKey;
using monitor_process_test::kWaitMs;
using monitor_process_test::MonitorProcessTest;
using monitor_process_test::ReadFile;
using monitor_process_test::WaitUntil;
using monitor_process_test::Wide;
using std::chrono::milliseconds;

TEST_F(MonitorProcessTest, PressOnEachKindOfDriveStartsTheBackup) {
  Attach(L"KX1394", {L"--panel", L"1394", L"--volume", L"E:NTFS"});
  Attach(L"KXHID", {L"--panel", L"hid", L"--volume", L"F:NTFS"});
  Attach(L"KXPOLL", {L"--flag", L"poll", L"--volume", L"G:NTFS"});
  StartTapstone();
  for (const wchar_t* serial : {L"KX1394", L"KXHID", L"KXPOLL"}) {
    SCOPED_TRACE(EncodeUtf8(serial));
    Kvxsim({L"press", serial});
    EXPECT_TRUE(WaitForStart("start: -backupNow " + EncodeUtf8(serial)))
        << Started() << Log();
  }
  // No backup service runs: the stand-in says so and ends.
  EXPECT_TRUE(WaitForStart("no backup service answered for KXPOLL"));
  // One press, one start: the HID release report and later polls add none.
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_EQ(CountOf(Started(), "start: "), 3u) << Started();
}

TEST_F(MonitorProcessTest, PelleronInstalledChoosesByDriveAndVersion) {
  InstallPelleron();
  // A polled drive that must use the suite's backup, one that need not.
  Attach(L"KXOWN", {L"--flag", L"poll", L"--flag", L"own-backup", L"--volume",
                    L"E:NTFS"});
  Attach(L"KXPX", {L"--flag", L"poll", L"--volume", L"F:NTFS"});
  StartTapstone();
  Kvxsim({L"press", L"KXOWN"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KXOWN")) << Log();
  // On 6.0 the relay is started even though no "PX API Window" exists.
  Kvxsim({L"press", L"KXPX"});
  EXPECT_TRUE(WaitForStart("start: /backup:F")) << Started() << Log();
  EXPECT_EQ(Started().find("-backupNow KXPX"), std::string::npos);
}

TEST_F(MonitorProcessTest, SecondStartEndsSilently) {
  Process* first = StartTapstone();
  std::unique_ptr<Process> second = Start("Tapstone", {}, "second");
  uint32_t code = 0xFF;
  ASSERT_EQ(second->Wait(kWaitMs, &code), kErrorSuccess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadFile(root_ / "second.err"), "");
  EXPECT_EQ(CountOf(Log(), "Starting Tapstone NT Version"), 1u);
  // The first one still runs.
  EXPECT_EQ(first->Wait(0, &code), kWaitTimeout);
}

TEST_F(MonitorProcessTest, DebugSwitchAndLanguageChoice) {
  struct Case {
    std::vector<std::wstring> args;
    std::wstring language;
    bool full_log;
    std::string language_line;
  };
  const Case cases[] = {
      // "-debug" anywhere in the command line, even inside a path.
      {{L"/opt/x-debug/y"}, L"  German  ", true, "LANGUAGE set to GERMAN"},
      {{}, L"german", false, ""},
      {{L"-debug"}, L"german", true, "LANGUAGE set to ENGLISH"},
      // A language whose library is missing: English, and no line.
      {{L"-debug"}, L"French", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.language));
    SetString(kTapstoneKey, L"Language", c.language);
    fs::remove(root_ / "drive_c" / "kvxtapstone.log");
    Process* tapstone = running_.empty() ? nullptr : running_.back().get();
    if (tapstone != nullptr) Stop(*tapstone);
    running_.clear();
    if (c.full_log) {
      StartTapstone(c.args);
    } else {
      running_.push_back(Start("Tapstone", c.args, "tapstone"));
      ASSERT_TRUE(WaitForLog("Starting Tapstone NT Version"));
      std::this_thread::sleep_for(milliseconds(1000));
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("Read Language Value") != std::string::npos, c.full_log)
        << log;
    if (!c.language_line.empty()) {
      EXPECT_NE(log.find(c.language_line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("LANGUAGE set to"), std::string::npos) << log;
    }
  }
}

TEST_F(MonitorProcessTest, GermanTextsReachTheUser) {
  SetString(kTapstoneKey, L"Language", L"German");
  SetWindowsVersion(L"5.0");
  InstallPelleron();
  Attach(L"KXLOCK", {L"--panel", L"1394", L"--volume", L"E:NTFS", L"--flag",
                     L"locked", L"--flag", L"unlock-blocked"});
  StartTapstone();
  Kvxsim({L"press", L"KXLOCK"});
  // Before 6.0 a drive whose first volume is "LOCKED" has no letter.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Shown().find(
                   "Das Korvex-Tapstone-Laufwerk ist nicht "
                   "eingebunden") != std::string::npos;
      },
      kWaitMs))
      << Shown() << Log();
  EXPECT_TRUE(WaitForLog("No drive letter found for KXLOCK"));
}

TEST_F(MonitorProcessTest, PanelInputsAndReports) {
  // NTFS volumes: no file system to make, so the presses start all there is.
  Attach(L"KX1",
         {L"--panel", L"1394", L"--old-driver", L"--volume", L"E:NTFS"});
  Attach(L"KX2", {L"--panel", L"hid", L"--volume", L"F:NTFS"});
  StartTapstone();
  // The old driver is reported, and the listener goes on.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Shown().find("Using outdated Korvex 1394 Front Panel Driver") !=
               std::string::npos;
      },
      kWaitMs));
  // Neither a panel value without the button bit, nor a 1-byte report, nor
  // a report without the button bit starts anything.
  Kvxsim({L"panel-input", L"KX1", L"0x4000"});
  Kvxsim({L"hid-report", L"KX2", L"0x02"});
  Kvxsim({L"hid-report", L"KX2", L"1", L"0x01"});
  EXPECT_TRUE(WaitForLog("read 0x1 0x1"));
  Kvxsim({L"hid-report", L"KX2", L"1", L"3"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX2"));
  Kvxsim({L"panel-input", L"KX1", L"0x8001"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX1"));
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(CountOf(Started(), "start: "), 2u) << Started();
}

TEST_F(MonitorProcessTest, HidDevicesAreTakenByManufacturer) {
  Kvxsim({L"hid-attach", L"caps", L"--manufacturer", L"KORVEX"});
  Kvxsim({L"hid-attach", L"other", L"--manufacturer", L"Korvex Inc"});
  Kvxsim({L"hid-attach", L"none"});
  StartTapstone();
  EXPECT_NE(Log().find("    1  HID Devices found"), std::string::npos) << Log();
  EXPECT_EQ(CountOf(Log(), "Not a Korvex Drive"), 1u);
  EXPECT_EQ(CountOf(Log(), "Not HidD_GetManufacturerString"), 1u);
}

TEST_F(MonitorProcessTest, SlotTablesHaveTheirLimits) {
  // 101 front panels and 21 HID interfaces, in one change of the drives.
  simulated::DriveStore store(root_);
  ASSERT_EQ(store.Update([](std::vector<SimulatedDrive>& drives) {
    for (int i = 0; i < 121; ++i) {
      SimulatedDrive drive;
      drive.serial = L"KX" + std::to_wstring(1000 + i);
      drive.product = L"Tapstone II";
      drive.attached = true;
      drive.attach_order = i + 1;
      drive.panel.front_panel_1394 = i < 101;
      drive.panel.hid = i >= 100;
      drives.push_back(drive);
    }
    return kErrorSuccess;
  }),
            kErrorSuccess);
  StartTapstone();
  const std::string log = Log();
  EXPECT_NE(log.find("    100  1394 Devices found"), std::string::npos);
  EXPECT_NE(log.find("    20  HID Devices found"), std::string::npos);
  EXPECT_EQ(CountOf(log, "Maximum number of 1394 devices (100) exceeded"), 1u);
  EXPECT_EQ(CountOf(log, "Maximum number of HID devices (20) exceeded"), 1u);
  // The interfaces already watched keep working.
  Kvxsim({L"press", L"KX1000"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX1000"));
}

TEST_F(MonitorProcessTest, ReserveThatKeepsFailingFreesTheSlot) {
  Attach(L"KX1", {L"--panel", L"1394"});
  // Another holder keeps the panel reserved.
  auto interfaces = simulated::NewSimulatedDeviceInterfaces(root_);
  std::vector<std::wstring> paths;
  ASSERT_EQ(interfaces->Enumerate(kKvx1394FrontPanelClass, &paths),
            kErrorSuccess);
  ASSERT_EQ(paths.size(), 1u);
  std::unique_ptr<DeviceHandle> holder;
  ASSERT_EQ(interfaces->Open(paths[0], &holder), kErrorSuccess);
  Event event(Event::ResetMode::kAuto);
  Overlapped overlapped{&event};
  uint32_t bytes = 0;
  ASSERT_EQ(
      holder->IoControl(kIoctlReservePanelInput, {}, {}, &bytes, &overlapped),
      kErrorSuccess);
  StartTapstone();
  EXPECT_TRUE(WaitForLog("Failed: IoCTL(KVX_IOCTL_RESERVE_PANEL_INPUT)\n"));
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Failed: IoCTL(KVX_IOCTL_RESERVE_PANEL_INPUT) "), 10u);
  EXPECT_NE(log.find("Failed: IoCTL(KVX_IOCTL_RESERVE_PANEL_INPUT) 1\n"),
            std::string::npos);
  // The freed slot is taken again by the next rescan, once the holder let
  // go.
  holder.reset();
  Kvxsim({L"hid-attach", L"nudge"});
  EXPECT_TRUE(WaitForLog("Serial Number -->KX1<--"));
  Kvxsim({L"press", L"KX1"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KX1"));
}

TEST_F(MonitorProcessTest, LockedDriveIsUnlockedBeforeTheSync) {
  keep_locked_ = true;
  Attach(L"KXL",
         {L"--panel", L"1394", L"--volume", L"E:NTFS", L"--flag", L"locked"});
  Attach(L"KXB", {L"--panel", L"1394", L"--volume", L"F:NTFS", L"--flag",
                  L"locked", L"--flag", L"unlock-blocked"});
  Kvxsim({L"set", L"KXB", L"--action", L"KORVEX TAPSTONE SYNC"});
  Kvxsim({L"set", L"KXL", L"--action", L"KORVEX TAPSTONE SYNC"});
  StartTapstone();
  Kvxsim({L"press", L"KXL"});
  Kvxsim({L"press", L"KXB"});
  ASSERT_TRUE(WaitForStart("start: -unlock KXL"));
  const auto unlocked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForStart("start: -syncnow KXB"));
  ASSERT_TRUE(WaitUntil(
      [&] { return Started().find("-syncnow KXL") != std::string::npos; },
      kWaitMs + 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - unlocked, milliseconds(9000));
  const std::string started = Started();
  EXPECT_LT(started.find("-unlock KXL"), started.find("-syncnow KXL"));
  EXPECT_EQ(started.find("-unlock KXB"), std::string::npos);
}

TEST_F(MonitorProcessTest, ADriveUnlockedElsewhereIsNoLongerLocked) {
  keep_locked_ = true;
  Attach(L"KXL",
         {L"--panel", L"1394", L"--volume", L"E:NTFS", L"--flag", L"locked"});
  Kvxsim({L"set", L"KXL", L"--action", L"KORVEX TAPSTONE SYNC"});
  StartTapstone();
  // The first scan hands the locked drive over before it ends.
  ASSERT_TRUE(WaitForStart("start: -unlock KXL")) << Started();
  const size_t scans = CountOf(Log(), "Number of Drives Scanned");
  // Unlocked by another program: its volume arrives, which the monitor
  // hears of as a device change, and it scans again.
  Kvxsim({L"set", L"KXL", L"--flag", L"locked=0"});
  ASSERT_TRUE(WaitUntil(
      [&] { return CountOf(Log(), "Number of Drives Scanned") > scans; },
      kWaitMs))
      << Log();
  Kvxsim({L"press", L"KXL"});
  ASSERT_TRUE(WaitForStart("start: -syncnow KXL")) << Started();
  // The first scan handed the locked drive over; the press adds no unlock.
  EXPECT_EQ(CountOf(Started(), "-unlock KXL"), 1u) << Started();
}

TEST_F(MonitorProcessTest, UserProgramWithSwitchIsRetriedAsCommandAndArgs) {
  const std::wstring program =
      Wide(root_ / "drive_c" / "Korvex" / "ManagerApp" / "korutilities");
  Attach(L"KX1", {L"--panel", L"1394"});
  Attach(L"KX2", {L"--panel", L"1394"});
  Kvxsim({L"set", L"KX1", L"--action", program + L" -fromaction"});
  Kvxsim({L"set", L"KX2", L"--action", L"no-such-program-anywhere"});
  StartTapstone();
  Kvxsim({L"press", L"KX1"});
  EXPECT_TRUE(WaitForStart("start: -fromaction")) << Log();
  EXPECT_TRUE(WaitForLog("Splitting at first space"));
  // Neither whole nor split can it start: the reason, then the hint.
  Kvxsim({L"press", L"KX2"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Shown().find("Use Korvex Handlewise") != std::string::npos;
      },
      kWaitMs))
      << Shown();
  EXPECT_TRUE(WaitForLog("Failed to launch as Cmd and Arg: "));
}

TEST_F(MonitorProcessTest, DrivesComingAndGoingAreFollowed) {
  StartTapstone();
  Attach(L"KXNEW", {L"--panel", L"1394"});
  EXPECT_TRUE(WaitForLog("Serial Number -->KXNEW<--"));
  Kvxsim({L"press", L"KXNEW"});
  EXPECT_TRUE(WaitForStart("start: -backupNow KXNEW"));
  Kvxsim({L"detach", L"KXNEW"});
  EXPECT_TRUE(WaitForLog("1394 Thread end"));
  EXPECT_TRUE(WaitForLog("    0  1394 Devices found"));
  // Back again: watched in a slot of its own.
  Kvxsim({L"attach", L"--serial", L"KXNEW"});
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(Log(), "Serial Number -->KXNEW<--") == 2; },
      kWaitMs));
  Kvxsim({L"press", L"KXNEW"});
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(Started(), "start: -backupNow KXNEW") == 2; },
      kWaitMs));
}

TEST_F(MonitorProcessTest, BeforeVistaThePelleronWindowGetsTheMessage) {
  std::string why_not;
  std::unique_ptr<testing::XvfbDisplay> display =
      testing::XvfbDisplay::Start(&why_not);
  if (display == nullptr) GTEST_SKIP() << why_not;
  ::setenv("DISPLAY", display->name().c_str(), 1);
  auto windows = posix::NewX11WindowMessages();
  std::unique_ptr<MessageWindow> window;
  ASSERT_EQ(windows->CreateMessageWindow(L"PX API Window", &window),
            kErrorSuccess);
  ::unsetenv("DISPLAY");
  SetWindowsVersion(L"5.0");
  InstallPelleron();
  Attach(L"KX1", {L"--panel", L"1394", L"--volume", L"E:NTFS"});
  StartTapstone({L"-debug"}, DecodeUtf8(display->name()));
  Kvxsim({L"press", L"KX1"});
  ReceivedMessage message;
  ASSERT_TRUE(window->Receive(kWaitMs, &message)) << Log();
  EXPECT_EQ(message.name, L"PX API Message");
  EXPECT_EQ(message.wparam, 1u);
  EXPECT_EQ(message.lparam, L'E');
  EXPECT_TRUE(WaitForLog("Message Sent to Quenby!!"));
}

}  // namespace
}  // namespace korvex
