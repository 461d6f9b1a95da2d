/*
 * Feeds sequences of scans through Prune and then UnlockDrives. Checks which -unlock parameters
 * each scan hands over and how the entries stay packed.
 */
#include "monitor/auto_unlock_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panelio/panel_library.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Builds a zeroed record with `serial` written into the first kMaxSerialNumberLength characters of
// its serial field, and with the locked and blocked flags set.
KVX_DEV_INFO_STRUCT Drive(std::wstring_view serial, bool locked,
                          bool blocked = false) {
  KVX_DEV_INFO_STRUCT drive{};
  SetFieldText(std::span(drive.serialNumber).first(kMaxSerialNumberLength),
               serial);
  drive.lockedFlag = locked ? 1 : 0;
  drive.unlockBlockedFlag = blocked ? 1 : 0;
  return drive;
}

class AutoUnlockListTest : public ::testing::Test {
 protected:
  // One scan: prune, then hand over; returns what was handed over.
  std::vector<std::wstring> Scan(const std::vector<KVX_DEV_INFO_STRUCT>& d) {
    std::vector<std::wstring> launched;
    list_.Prune(d);
    list_.UnlockDrives(d, [&](const std::wstring& parameters) {
      launched.push_back(parameters);
    });
    return launched;
  }

  PanelLibrary library_{nullptr, nullptr};  // no log file: logs nothing
  LibraryLogger log_{&library_};
  AutoUnlockList list_{log_};
};

TEST_F(AutoUnlockListTest, LockedDriveIsHandedOverOnceWhileItStaysLocked) {
  using Launched = std::vector<std::wstring>;
  // The first scan lists A and launches it; the second finds A listed and launches nothing.
  EXPECT_EQ(Scan({Drive(L"A", true)}), Launched{L"-unlock A"});
  EXPECT_EQ(Scan({Drive(L"A", true)}), Launched{});
  // Seen unlocked, then locked again: handed over again.
  EXPECT_EQ(Scan({Drive(L"A", false)}), Launched{});
  EXPECT_EQ(Scan({Drive(L"A", true)}), Launched{L"-unlock A"});
  // Gone, then back locked.
  EXPECT_EQ(Scan({}), Launched{});
  EXPECT_EQ(Scan({Drive(L"A", true)}), Launched{L"-unlock A"});
}

TEST_F(AutoUnlockListTest, BlockedDriveEndsTheWalk) {
  // B is locked and blocked, so the walk ends before C and only A is handed over.
  EXPECT_EQ(
      Scan({Drive(L"A", true), Drive(L"B", true, true), Drive(L"C", true)}),
      std::vector<std::wstring>{L"-unlock A"});
  // An unlocked drive whose unlock would be blocked ends nothing.
  EXPECT_EQ(Scan({Drive(L"B", false, true), Drive(L"C", true)}),
            std::vector<std::wstring>{L"-unlock C"});
}

TEST_F(AutoUnlockListTest, PruneKeepsTheListCompact) {
  Scan({Drive(L"A", true), Drive(L"B", true), Drive(L"C", true)});
  // A is seen unlocked and B is absent, so both entries clear and C moves to the front.
  Scan({Drive(L"C", true), Drive(L"A", false)});
  EXPECT_EQ(list_.entries()[0], L"C");
  EXPECT_EQ(list_.entries()[1], L"");
  // The first free entry takes the next drive.
  Scan({Drive(L"C", true), Drive(L"D", true)});
  // D is not listed and takes entry 1, the first free one after C.
  EXPECT_EQ(list_.entries()[1], L"D");
}

TEST_F(AutoUnlockListTest, FullListHandsNothingOver) {
  std::vector<KVX_DEV_INFO_STRUCT> drives;
  for (size_t i = 0; i < kAutoUnlockEntries; ++i) {
    drives.push_back(Drive(L"S" + std::to_wstring(i), true));
  }
  // Each of the kAutoUnlockEntries distinct locked drives takes one entry, filling the list.
  EXPECT_EQ(Scan(drives).size(), kAutoUnlockEntries);
  drives.push_back(Drive(L"LAST", true));
  // The earlier drives are already listed and LAST finds no free entry, so nothing is launched.
  EXPECT_TRUE(Scan(drives).empty());
}

}  // namespace
}  // namespace korvex
