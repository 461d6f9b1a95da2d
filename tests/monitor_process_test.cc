// Tapstone as a user runs it: simulated drives driven by kvxsim, a button
// press, and what it starts (the manager stand-in records every start), in
// a fresh machine root per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/simulated/drive_store.h"
#include "devices/simulated/simulated_device_interfaces.h"
#include "platform/command_line.h"
#include "platform/device_interfaces.h"
#include "platform/event.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/x11_window_messages.h"
#include "platform/process.h"
#include "platform/testing/xvfb_display.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr wchar_t kTapstoneKey[] = L"SOFTWARE\\Korvex\\Vidod Odudu Duzeva";
constexpr uint32_t kWaitMs = 15000;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring Wide(const fs::path& path) { return DecodeUtf8(path.string()); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return done();
}

class MonitorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-monitor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", pattern.c_str(), 1);
    fs::create_directories(root_ / "drive_c" / "Korvex" / "ManagerApp");
    // The installer's step: the manager application where InstallPath
    // points, and the relay beside it (a second stand-in that records).
    const fs::path standin = fs::path(KORVEX_BIN_DIR) / "manager-standin";
    fs::copy_file(standin,
                  root_ / "drive_c" / "Korvex" / "ManagerApp" / "korutilities");
    fs::create_symlink(
        standin, root_ / "drive_c" / "Korvex" / "ManagerApp" / "btnrelay");
    settings_ = posix::OpenMachineSettingsStore();
    SetString(kTapstoneKey, L"InstallPath", L"C:\\Korvex\\");
  }

  void TearDown() override {
    for (auto& tapstone : running_) Stop(*tapstone);
    ::unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  void SetString(const std::wstring& key, const std::wstring& name,
                 const std::wstring& value) {
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr),
              kErrorSuccess);
    ASSERT_EQ(
        settings_->WriteString(RegistryHive::kLocalMachine, key, name, value),
        kErrorSuccess);
  }
  void SetWindowsVersion(const std::wstring& version) {
    SetString(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
              L"CurrentVersion", version);
  }
  void InstallPelleron() {
    SetString(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
              L"PelleronExpress", L"C:\\Pelleron\\px.exe");
  }

  std::unique_ptr<Process> Start(const std::string& name,
                                 const std::vector<std::wstring>& args,
                                 const std::string& output,
                                 const std::wstring& display = L"") {
    std::vector<std::wstring> quoted;
    for (const std::wstring& a : args) quoted.push_back(QuoteArgument(a));
    std::unique_ptr<Process> process;
    EXPECT_EQ(processes_->Start(
                  {.program = Wide(fs::path(KORVEX_BIN_DIR) / name),
                   .parameters = JoinArguments(quoted),
                   .environment = {{L"KORVEX_ROOT", Wide(root_)},
                                   {L"DISPLAY", display},
                                   {L"KORVEX_MANAGER_KEEP_LOCKED",
                                    keep_locked_ ? L"1" : L""},
                                   {L"DBUS_SYSTEM_BUS_ADDRESS",
                                    L"unix:path=" + Wide(root_ / "no-bus")},
                                   {L"LD_LIBRARY_PATH",
                                    Wide(fs::path(KORVEX_BIN_DIR) /
                                         "test_language")}},
                   .output_file = Wide(root_ / (output + ".out")),
                   .error_file = Wide(root_ / (output + ".err"))},
                  &process),
              kErrorSuccess);
    return process;
  }

  // Runs kvxsim to its end; returns its exit status.
  uint32_t Kvxsim(const std::vector<std::wstring>& args) {
    std::unique_ptr<Process> process = Start("kvxsim", args, "kvxsim");
    uint32_t code = 0xFFFFFFFF;
    if (process) {
      EXPECT_EQ(process->Wait(kWaitMs, &code), kErrorSuccess);
    }
    EXPECT_EQ(code, 0u) << ReadFile(root_ / "kvxsim.err");
    return code;
  }
  void Attach(const std::wstring& serial, std::vector<std::wstring> more) {
    std::vector<std::wstring> args = {L"attach", L"--serial", serial,
                                      L"--product", L"Tapstone II"};
    args.insert(args.end(), more.begin(), more.end());
    Kvxsim(args);
  }

  // Starts the monitor and waits until its first scan is done.
  Process* StartTapstone(const std::vector<std::wstring>& args = {L"-debug"},
                         const std::wstring& display = L"") {
    running_.push_back(Start("Tapstone", args, "tapstone", display));
    Process* tapstone = running_.back().get();
    EXPECT_TRUE(WaitUntil(
        [&] { return Log().find("HID Devices found") != std::string::npos; },
        kWaitMs))
        << Log();
    return tapstone;
  }
  void Stop(Process& process) {
    processes_->Terminate(process.Id(), 0);
    uint32_t code = 0;
    process.Wait(kWaitMs, &code);
  }

  std::string Log() { return ReadFile(root_ / "drive_c" / "kvxtapstone.log"); }
  std::string Started() { return ReadFile(root_ / "run" / "manager.log"); }
  std::string Shown() { return ReadFile(root_ / "tapstone.err"); }
  bool WaitForStart(const std::string& line) {
    return WaitUntil([&] { return Started().find(line) != std::string::npos; },
                     kWaitMs);
  }
  bool WaitForLog(const std::string& line) {
    return WaitUntil([&] { return Log().find(line) != std::string::npos; },
                     kWaitMs);
  }

  fs::path root_;
  // The manager stand-in leaves drives locked: the unlock that every scan
  // hands it does not change what a test set up.
  bool keep_locked_ = false;
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  std::unique_ptr<SettingsStore> settings_;
  std::vector<std::unique_ptr<Process>> running_;
};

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
