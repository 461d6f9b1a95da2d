// The library over an in-memory backend: what the scan table holds and
// that each drive request reaches the drive its record names.
#include "panelio/panel_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "devices/testing/fake_drive_backend.h"
#include "panelio/installed_library.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// A record that names `serial`, as a scan of another moment would give it.
KVX_DEV_INFO_STRUCT RecordOf(const std::wstring& serial) {
  // Every field but the serial is zero, so a request that succeeds with this record can only have
  // found its drive by the serial.
  KVX_DEV_INFO_STRUCT record;
  std::memset(&record, 0, sizeof record);
  SetFieldText(std::span(record.serialNumber).first(kMaxSerialNumberLength),
               serial);
  return record;
}

// Checks bytes rather than fields, so padding must be zero too, which the memset in ScanForDevices
// ensures.
bool AllBytesZero(const KVX_DEV_INFO_STRUCT& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class PanelLibraryTest : public ::testing::Test {
 protected:
  // No log file is set, so the library never reaches a file system.
  FakeDriveBackend backend_;
  // There is no settings opener either, so ReadAction here would answer kErrorFileNotFound.
  PanelLibrary library_{nullptr, &backend_};
};

TEST_F(PanelLibraryTest, ScanFillsAtMostATableAndZeroesTheRest) {
  // Thirty-three drives is one more than the table holds, so D32 must be dropped.
  for (int i = 0; i < 33; ++i) {
    backend_.Attach({.serial = L"D" + std::to_wstring(i)});
  }
  KvxScanTable table;
  uint32_t count = 0;
  ASSERT_EQ(library_.ScanForDevices(count, table), 0);
  ASSERT_EQ(count, kMaxScannedDrives);
  EXPECT_EQ(SerialNumberOf(table[0]), L"D0");
  EXPECT_EQ(SerialNumberOf(table[31]), L"D31");

  for (int i = 1; i < 33; ++i) backend_.Detach(L"D" + std::to_wstring(i));
  // The 0xAB fill shows that the second scan zeroes the unused slots itself rather than leaving
  // them as they were.
  std::memset(table.data(), 0xAB, sizeof table);
  ASSERT_EQ(library_.ScanForDevices(count, table), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(SerialNumberOf(table[0]), L"D0");
  EXPECT_TRUE(AllBytesZero(table[1]));
  EXPECT_TRUE(AllBytesZero(table[31]));
}

TEST_F(PanelLibraryTest, AFailedScanGivesItsErrorAndNoDrive) {
  backend_.Attach({.serial = L"KX1"});
  EXPECT_TRUE(library_.BackendUsable());
  // While broken, the fake's scans fail with kErrorInvalidData, as the scan below expects.
  backend_.SetBroken(true);
  EXPECT_FALSE(library_.BackendUsable());
  KvxScanTable table;
  std::memset(table.data(), 0xAB, sizeof table);
  // 99 shows that count is overwritten even when the scan fails.
  uint32_t count = 99;
  EXPECT_EQ(library_.ScanForDevices(count, table), kErrorInvalidData);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(AllBytesZero(table[0]));
}

TEST_F(PanelLibraryTest, EachRequestReachesTheDriveItsRecordNames) {
  backend_.Attach({.serial = L"KXA", .temperature = 30});
  backend_.Attach({.serial = L"KXB", .temperature = 47});
  // A single button press, queued on KXB only.
  backend_.Press(L"KXB");
  const KVX_DEV_INFO_STRUCT a = RecordOf(L"KXA");
  const KVX_DEV_INFO_STRUCT b = RecordOf(L"KXB");

  // The press is KXB's, and one inquiry takes it.
  std::array<uint8_t, kDriveBlockBytes> page{};
  ASSERT_EQ(library_.VpdInquiry(a, kVpdPageStatus, page), 0);
  EXPECT_EQ(page[kVpdStatusEntriesOffset], 0);
  ASSERT_EQ(library_.VpdInquiry(b, kVpdPageStatus, page), 0);
  EXPECT_EQ(page[kVpdStatusEntriesOffset], 1);
  ASSERT_EQ(library_.VpdInquiry(b, kVpdPageStatus, page), 0);
  EXPECT_EQ(page[kVpdStatusEntriesOffset], 0);

  std::array<uint8_t, kDriveBlockBytes> smart{};
  ASSERT_EQ(library_.LogSense(b, smart, kLogPageSmart), 0);
  // For KXB, byte 5 of the SMART attributes holds its temperature of 47, which shows the request
  // reached KXB and not KXA.
  EXPECT_EQ(smart[kSmartAttributesOffset + 5], 47);

  std::array<uint8_t, kDriveBlockBytes> block{};
  block.fill(0x5A);
  ASSERT_EQ(library_.DiscreteCommand(kDiscreteWrite, a, block, 1, 1), 0);
  // Block 1 of KXB still reads zero after the write to KXA, so each drive has storage of its own.
  ASSERT_EQ(library_.DiscreteCommand(kDiscreteRead, b, block, 1, 1), 0);
  EXPECT_EQ(block[0], 0);
  ASSERT_EQ(library_.DiscreteCommand(kDiscreteRead, a, block, 1, 1), 0);
  EXPECT_EQ(block[511], 0x5A);
  // A code that is neither read nor write reaches no drive.
  block.fill(0x11);
  EXPECT_EQ(library_.DiscreteCommand(0x230000, a, block, 1, 1),
            static_cast<int32_t>(kErrorInvalidFunction));
  // Reading 0x5A back over the 0x11 fill shows that the refused code wrote nothing to KXA.
  ASSERT_EQ(library_.DiscreteCommand(kDiscreteRead, a, block, 1, 1), 0);
  EXPECT_EQ(block[0], 0x5A);

  backend_.Detach(L"KXA");
  // Record `a` is unchanged, but its drive is gone, so every request on it now fails this way.
  EXPECT_EQ(library_.VpdInquiry(a, kVpdPageStatus, page),
            static_cast<int32_t>(kErrorDeviceNotConnected));
  EXPECT_EQ(library_.DiscreteCommand(kDiscreteRead, a, block, 1, 1),
            static_cast<int32_t>(kErrorDeviceNotConnected));
}

TEST_F(PanelLibraryTest, FreeFunctionsServeTheInstalledLibraryOnly) {
  backend_.Attach({.serial = L"KX1"});
  KvxScanTable table;
  uint32_t count = 99;
  // Before any install, the scan fails with kErrorNotReady, sets count to 0 and KVXLoadLib reports
  // false.
  EXPECT_EQ(KVXScanForDevices(count, table),
            static_cast<int32_t>(kErrorNotReady));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(KVXLoadLib());

  InstallPanelLibrary(&library_);
  EXPECT_TRUE(KVXLoadLib());
  ASSERT_EQ(KVXScanForDevices(count, table), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(SerialNumberOf(table[0]), L"KX1");

  // Another library installed in its place takes over.
  FakeDriveBackend other_backend;
  PanelLibrary other{nullptr, &other_backend};
  // The replacement takes effect on the next call; its backend has no drives, so the count drops
  // to 0.
  InstallPanelLibrary(&other);
  ASSERT_EQ(KVXScanForDevices(count, table), 0);
  EXPECT_EQ(count, 0u);

  // Uninstalled before `other` and the fixture are destroyed, so no later free function reaches a
  // dead library.
  InstallPanelLibrary(nullptr);
  EXPECT_FALSE(KVXLoadLib());
}

}  // namespace
}  // namespace korvex
