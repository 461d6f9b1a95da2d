// MonitorDialog on doubles: drives of an in-memory backend, their button
// interfaces in memory, a clock that moves only when the test moves it,
// and recording stand-ins for the programs it starts and the messages it
// shows. The settings store is a real one in a machine root of the test's
// own.
#include "monitor/monitor_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor_dialog_test_fixture.h"

namespace korvex {
namespace {

using monitor_test::ButtonKind;
using monitor_test::kAfterPollStop;
using monitor_test::kAfterUnlock;
using monitor_test::kGiveUp;
using monitor_test::KindName;
using monitor_test::kPollInterval;
using monitor_test::kReserveRetry;
using monitor_test::kRunKey;
using monitor_test::kVersionKey;
using monitor_test::Manager;
using monitor_test::MonitorDialogTest;
using std::chrono::milliseconds;
using testing::RecordedStart;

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
