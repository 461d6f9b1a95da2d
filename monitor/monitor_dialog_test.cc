// MonitorDialog on doubles: drives of an in-memory backend, their button
// interfaces in memory, a clock that moves only when the test moves it,
// and recording stand-ins for the programs it starts and the messages it
// shows. The settings store is a real one in a machine root of the test's
// own.
#include "monitor/monitor_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/testing/fake_button_interfaces.h"
#include "devices/testing/fake_drive_backend.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_window_messages.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/manual_event_loop.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/recording_processes.h"
#include "platform/window_messages.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
using testing::RecordedStart;

constexpr wchar_t kManager[] = L"C:\\Korvex\\ManagerApp\\korutilities.exe";
constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kRunKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The waits of the monitor, as long as it makes them.
constexpr milliseconds kPollInterval(1500);
constexpr milliseconds kAfterPollStop(1000);
constexpr milliseconds kReserveRetry(500);
constexpr milliseconds kAfterUnlock(10000);

// How long a test waits in real time for a thread to reach a point.
constexpr milliseconds kGiveUp(10000);

// How a drive's button reaches the monitor.
enum class ButtonKind { k1394, kHid, kPolled };

std::string KindName(const ::testing::TestParamInfo<ButtonKind>& info) {
  switch (info.param) {
    case ButtonKind::k1394:
      return "FrontPanel1394";
    case ButtonKind::kHid:
      return "Hid";
    case ButtonKind::kPolled:
      return "Polled";
  }
  return "";
}

RecordedStart Manager(const std::wstring& parameters) {
  return {true, kManager, parameters};
}

class MonitorDialogTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    std::filesystem::create_directories(root_ / "drive_c");
    const std::filesystem::path store = root_ / "registry.db";
    settings_ = posix::OpenSqliteSettingsStore(store);
    SetText(kTapstoneKey, L"InstallPath", L"C:\\Korvex\\");
    files_ = posix::NewPosixFileSystem(&backend_);
    library_ = std::make_unique<PanelLibrary>(files_.get(), &backend_, [store] {
      return posix::OpenSqliteSettingsStore(store);
    });
    // Every entry, so that a failing case shows what the monitor did.
    library_->SetLogFile(kKvxLogMaskDebug, L"c:\\kvxtapstone.log");
    host_.settings = settings_.get();
    host_.devices = &backend_.ButtonInterfaces();
    host_.processes = &processes_;
    host_.message_box = &message_box_;
    host_.windows = &windows_;
    host_.loop = &loop_;
    host_.library = library_.get();
    host_.clock = &clock_;
    host_.files = files_.get();
    dialog_ = std::make_unique<MonitorDialog>(
        host_, strings_, RegisterMessageName(L"PX API Message"));
  }

  void TearDown() override {
    // What the monitor does when it ends, then every sleep ends at once,
    // so that no thread still runs when the doubles go.
    dialog_->StopListening();
    clock_.RunFree();
    EXPECT_TRUE(dialog_->WaitForThreads(kGiveUp));
    dialog_.reset();
    library_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  void SetText(std::wstring_view key, std::wstring_view name,
               std::wstring_view text) {
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr),
              kErrorSuccess);
    ASSERT_EQ(
        settings_->WriteString(RegistryHive::kLocalMachine, key, name, text),
        kErrorSuccess);
  }

  // Attaches a drive whose button comes the way `kind` says; returns the
  // path of its button interface (empty for a polled drive).
  std::wstring Attach(ButtonKind kind, FakeDrive drive) {
    const std::wstring serial = drive.serial;
    drive.poll_button = kind == ButtonKind::kPolled;
    backend_.Attach(std::move(drive));
    switch (kind) {
      case ButtonKind::k1394:
        return interfaces_.AddFrontPanel(serial);
      case ButtonKind::kHid:
        return interfaces_.AddHid(serial, L"Korvex", serial);
      case ButtonKind::kPolled:
        break;
    }
    return L"";
  }

  // One press of the button, once the monitor listens for it.
  void Press(ButtonKind kind, const std::wstring& serial,
             const std::wstring& path) {
    switch (kind) {
      case ButtonKind::k1394:
        // A press before the listener's flush would be dropped.
        ASSERT_TRUE(interfaces_.WaitForPendingRead(path));
        interfaces_.SendPanelInput(path, kPanelInputButton);
        break;
      case ButtonKind::kHid:
        ASSERT_TRUE(interfaces_.WaitForPendingRead(path));
        interfaces_.SendHidReport(path, {0x01, kHidButtonPressed});
        break;
      case ButtonKind::kPolled:
        // Taken by the poll that follows the poll thread's sleep.
        ASSERT_TRUE(clock_.WaitForSleepOf({kPollInterval}));
        backend_.Press(serial);
        clock_.Advance(kPollInterval);
        break;
    }
  }

  size_t Slots1394() { return dialog_->CountSlotsInUse(0, k1394Slots); }
  size_t SlotsHid() {
    return dialog_->CountSlotsInUse(kFirstHidSlot, kHidSlots);
  }

  FakeButtonInterfaces interfaces_;
  FakeDriveBackend backend_{&interfaces_};
  testing::ManualClock clock_;
  testing::ManualEventLoop loop_;
  testing::RecordingProcesses processes_;
  testing::RecordingMessageBox message_box_;
  testing::FakeWindowMessages windows_;
  MonitorStrings strings_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
  MonitorHost host_;
  std::unique_ptr<MonitorDialog> dialog_;
};

class MonitorDialogPressTest
    : public MonitorDialogTest,
      public ::testing::WithParamInterface<ButtonKind> {};

TEST_P(MonitorDialogPressTest, PressStartsTheOwnBackupOfThatDrive) {
  const std::wstring path = Attach(GetParam(), {.serial = L"SN100"});
  dialog_->Initialize();
  Press(GetParam(), L"SN100", path);
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN100")});
}

INSTANTIATE_TEST_SUITE_P(EachKindOfDrive, MonitorDialogPressTest,
                         ::testing::Values(ButtonKind::k1394, ButtonKind::kHid,
                                           ButtonKind::kPolled),
                         KindName);

TEST_F(MonitorDialogTest, DeviceChangeRescansAndListensToNewDrives) {
  dialog_->Initialize();
  EXPECT_EQ(Slots1394(), 0u);
  EXPECT_EQ(SlotsHid(), 0u);
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN1"});
  const std::wstring hid = Attach(ButtonKind::kHid, {.serial = L"SN2"});
  const int scans = backend_.scan_calls();

  // A removal alone is only logged.
  interfaces_.RaiseDeviceChange(kDbtDeviceRemoveComplete);
  EXPECT_EQ(loop_.RunPending(), 1u);
  EXPECT_EQ(backend_.scan_calls(), scans);
  EXPECT_EQ(Slots1394(), 0u);

  interfaces_.RaiseDeviceChange(kDbtDevNodesChanged);
  EXPECT_EQ(loop_.RunPending(), 1u);
  EXPECT_EQ(backend_.scan_calls(), scans + 1);
  EXPECT_EQ(Slots1394(), 1u);
  EXPECT_EQ(SlotsHid(), 1u);

  Press(ButtonKind::k1394, L"SN1", panel);
  EXPECT_EQ(processes_.WaitForStarts(1).size(), 1u);
  Press(ButtonKind::kHid, L"SN2", hid);
  EXPECT_EQ(processes_.WaitForStarts(2),
            (std::vector<RecordedStart>{Manager(L"-backupNow SN1"),
                                        Manager(L"-backupNow SN2")}));
}

TEST_F(MonitorDialogTest, RescanOfTheSameInterfacesKeepsTheirSlots) {
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN1"});
  Attach(ButtonKind::kHid, {.serial = L"SN2"});
  dialog_->Initialize();
  interfaces_.RaiseDeviceChange(kDbtDevNodesChanged);
  loop_.RunPending();
  EXPECT_EQ(Slots1394(), 1u);
  EXPECT_EQ(SlotsHid(), 1u);
  // The first listener still has the panel: one press, one start.
  Press(ButtonKind::k1394, L"SN1", panel);
  EXPECT_EQ(processes_.WaitForStarts(1).size(), 1u);
}

TEST_F(MonitorDialogTest, DetachFreesTheSlotsForTheNextDrives) {
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN1"});
  const std::wstring hid = Attach(ButtonKind::kHid, {.serial = L"SN2"});
  dialog_->Initialize();
  ASSERT_TRUE(interfaces_.WaitForPendingRead(panel));
  ASSERT_TRUE(interfaces_.WaitForPendingRead(hid));

  backend_.Detach(L"SN1");
  backend_.Detach(L"SN2");
  interfaces_.Remove(panel);
  interfaces_.Remove(hid);
  // Each listener sees its device gone, frees its slot and lets go of the
  // handle; nothing else frees a slot.
  ASSERT_TRUE(interfaces_.WaitUntilClosed(panel));
  ASSERT_TRUE(interfaces_.WaitUntilClosed(hid));
  EXPECT_EQ(Slots1394(), 0u);
  EXPECT_EQ(SlotsHid(), 0u);

  // The same drives come back and take the freed slots.
  Attach(ButtonKind::k1394, {.serial = L"SN1"});
  Attach(ButtonKind::kHid, {.serial = L"SN2"});
  interfaces_.RaiseDeviceChange(kDbtDevNodesChanged);
  loop_.RunPending();
  EXPECT_EQ(Slots1394(), 1u);
  EXPECT_EQ(SlotsHid(), 1u);
  Press(ButtonKind::kHid, L"SN2", hid);
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN2")});
}

TEST_F(MonitorDialogTest, LockedDriveIsUnlockedAndSyncedTenSecondsLater) {
  const std::wstring panel =
      Attach(ButtonKind::k1394, {.serial = L"SN7", .locked = true});
  SetText(kButtonActionsKey, L"SN7", L"KORVEX TAPSTONE SYNC");
  dialog_->Initialize();
  // The scan has handed the locked drive over once already.
  ASSERT_EQ(processes_.Starts(),
            std::vector<RecordedStart>{Manager(L"-unlock SN7")});
  Press(ButtonKind::k1394, L"SN7", panel);

  EXPECT_EQ(processes_.WaitForStarts(2),
            (std::vector<RecordedStart>{Manager(L"-unlock SN7"),
                                        Manager(L"-unlock SN7")}));
  ASSERT_EQ(clock_.WaitForSleepOf({kAfterUnlock}), kAfterUnlock);
  clock_.Advance(kAfterUnlock - milliseconds(1));
  EXPECT_EQ(clock_.Sleepers(), 1u);
  EXPECT_EQ(processes_.Starts().size(), 2u);
  clock_.Advance(milliseconds(1));
  EXPECT_EQ(processes_.WaitForStarts(3),
            (std::vector<RecordedStart>{Manager(L"-unlock SN7"),
                                        Manager(L"-unlock SN7"),
                                        Manager(L"-syncnow SN7")}));
}

TEST_F(MonitorDialogTest, DriveThatMayNotBeUnlockedIsSyncedAtOnce) {
  const std::wstring panel =
      Attach(ButtonKind::k1394,
             {.serial = L"SN7", .locked = true, .unlock_blocked = true});
  SetText(kButtonActionsKey, L"SN7", L"KORVEX TAPSTONE SYNC");
  dialog_->Initialize();
  Press(ButtonKind::k1394, L"SN7", panel);
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-syncnow SN7")});
  EXPECT_EQ(clock_.Sleepers(), 0u);
}

TEST_F(MonitorDialogTest, RescanStopsThePollThreadAndWaitsBeforeScanning) {
  Attach(ButtonKind::kPolled, {.serial = L"SN9"});
  dialog_->Initialize();
  ASSERT_TRUE(clock_.WaitForSleepOf({kPollInterval}));
  const int scans = backend_.scan_calls();

  std::thread rescan([&] { dialog_->OnDeviceChange(kDbtDevNodesChanged); });
  // The poll thread ends after the sleep in which the rescan told it to;
  // until the rescan thread has run that far, the poll thread polls and
  // sleeps again.
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  std::optional<milliseconds> asleep;
  while (asleep != kAfterPollStop &&
         std::chrono::steady_clock::now() < give_up) {
    clock_.Advance(kPollInterval);
    asleep = clock_.WaitForSleepOf({kPollInterval, kAfterPollStop});
  }
  const bool paused = asleep == kAfterPollStop;
  EXPECT_TRUE(paused) << "no pause between the poll thread's end and the scan";
  if (paused) {
    // Only the rescan sleeps now, and it has not scanned yet.
    EXPECT_EQ(clock_.Sleepers(), 1u);
    EXPECT_EQ(backend_.scan_calls(), scans);
    clock_.Advance(kAfterPollStop);
  } else {
    clock_.RunFree();  // so that the rescan ends whatever it waits for
  }
  rescan.join();
  ASSERT_TRUE(paused);
  EXPECT_EQ(backend_.scan_calls(), scans + 1);

  // A new poll thread serves the drive.
  Press(ButtonKind::kPolled, L"SN9", L"");
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN9")});
}

TEST_F(MonitorDialogTest, ReserveThatKeepsFailingIsTriedTenTimesThenLetGo) {
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN3"});
  interfaces_.FailReserve(panel, kErrorBusy);
  dialog_->Initialize();
  EXPECT_EQ(Slots1394(), 1u);
  for (int attempt = 1; attempt < 10; ++attempt) {
    ASSERT_TRUE(clock_.WaitForSleepOf({kReserveRetry}));
    EXPECT_EQ(interfaces_.ReserveRequests(panel), attempt);
    clock_.Advance(kReserveRetry);
  }
  ASSERT_TRUE(interfaces_.WaitUntilClosed(panel));
  EXPECT_EQ(interfaces_.ReserveRequests(panel), 10);
  EXPECT_EQ(Slots1394(), 0u);
}

TEST_F(MonitorDialogTest, OldDriverIsReportedAndItsPressesStillCount) {
  const std::wstring panel = Attach(ButtonKind::k1394, {.serial = L"SN4"});
  interfaces_.FailReserve(panel, kErrorNotSupported);
  dialog_->Initialize();
  const std::vector<testing::ShownMessage> shown = message_box_.WaitForShown(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, strings_.Get(kStrOutdatedDriver));
  EXPECT_EQ(shown[0].caption, strings_.Get(kStrTitle));
  Press(ButtonKind::k1394, L"SN4", panel);
  EXPECT_EQ(processes_.WaitForStarts(1),
            std::vector<RecordedStart>{Manager(L"-backupNow SN4")});
}

TEST_F(MonitorDialogTest, HidInterfacesOfOtherMakersAreLeftAlone) {
  // The maker's word and nothing after it.
  const std::wstring ours = interfaces_.AddHid(L"A", L"korvex", L"SN5");
  const std::wstring other = interfaces_.AddHid(L"B", L"Korvex Inc", L"X");
  const std::wstring unnamed = interfaces_.AddHid(L"C", L"", L"Y");
  dialog_->Initialize();
  EXPECT_EQ(SlotsHid(), 1u);
  ASSERT_TRUE(interfaces_.WaitForPendingRead(ours));
  EXPECT_TRUE(interfaces_.WaitUntilClosed(other));
  EXPECT_TRUE(interfaces_.WaitUntilClosed(unnamed));
}

TEST_F(MonitorDialogTest, EnumerationThatFailsIsReportedAndTakesNoSlot) {
  Attach(ButtonKind::k1394, {.serial = L"SN6"});
  interfaces_.FailEnumerate(kErrorAccessDenied);
  dialog_->Initialize();
  EXPECT_EQ(Slots1394(), 0u);
  // One report for each class of interface.
  const std::vector<testing::ShownMessage> shown = message_box_.WaitForShown(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, strings_.Get(kStrCantEnumerate));
}

TEST_F(MonitorDialogTest, BeforeVistaThePelleronWindowGetsTheDriveLetter) {
  SetText(kVersionKey, L"CurrentVersion", L"5.1");
  SetText(kRunKey, L"PelleronExpress", L"pelleron.exe");
  const WindowHandle window = windows_.AddWindow(L"PX API Window");
  FakeDrive drive{.serial = L"SN8"};
  AttachedVolume volume;
  volume.letter = L'E';
  drive.volumes.push_back(volume);
  const std::wstring panel = Attach(ButtonKind::k1394, std::move(drive));
  dialog_->Initialize();
  Press(ButtonKind::k1394, L"SN8", panel);
  const std::vector<testing::PostedMessage> posted = windows_.WaitForPosted(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].window, window);
  EXPECT_EQ(RegisteredMessageName(posted[0].message), L"PX API Message");
  EXPECT_EQ(posted[0].wparam, 1u);
  EXPECT_EQ(posted[0].lparam, L'E');
  EXPECT_TRUE(processes_.Starts().empty());
}

// The data thread starts with the monitor, writes the usage record of a
// drive that keeps one, waits out its pause and ends with the monitor.
TEST_F(MonitorDialogTest, DataThreadWritesTheUsageRecordAfterTheFirstScan) {
  backend_.Attach({.serial = L"SN3", .shape_record = [](auto& record) {
                     record.usageRecordFlag = 1;
                   }});
  dialog_->Initialize();
  std::vector<uint8_t> block(kDriveBlockBytes);
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  while (std::chrono::steady_clock::now() < give_up) {
    ASSERT_EQ(backend_.ReadBlocks(L"SN3", 1, 1, block), kErrorSuccess);
    if (block[0] == 'K') break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "KVXuse#1");
  EXPECT_EQ(std::string(block.begin() + 138, block.begin() + 144),
            std::string("S\0N\0003\0", 6));
}

// Only the value's presence tells that the Pelleron backup is installed: a
// number or bytes count as much as a text.
TEST_F(MonitorDialogTest, PelleronValueOfAnyTypeMeansInstalled) {
  SetText(kVersionKey, L"CurrentVersion", L"5.1");
  ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, kRunKey, nullptr),
            kErrorSuccess);
  ASSERT_EQ(settings_->SetValue(RegistryHive::kLocalMachine, kRunKey,
                                L"PelleronExpress", kRegBinary,
                                std::string_view("\x01\x02", 2)),
            kErrorSuccess);
  windows_.AddWindow(L"PX API Window");
  FakeDrive drive{.serial = L"SN9"};
  AttachedVolume volume;
  volume.letter = L'F';
  drive.volumes.push_back(volume);
  const std::wstring panel = Attach(ButtonKind::k1394, std::move(drive));
  dialog_->Initialize();
  Press(ButtonKind::k1394, L"SN9", panel);
  const std::vector<testing::PostedMessage> posted = windows_.WaitForPosted(1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].lparam, L'F');
  ASSERT_EQ(settings_->WriteDword(RegistryHive::kLocalMachine, kRunKey,
                                  L"PelleronExpress", 1),
            kErrorSuccess);
  Press(ButtonKind::k1394, L"SN9", panel);
  EXPECT_EQ(windows_.WaitForPosted(2).size(), 2u);
  EXPECT_TRUE(processes_.Starts().empty());
}

}  // namespace
}  // namespace korvex
