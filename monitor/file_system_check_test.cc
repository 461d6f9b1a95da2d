/*
 * Tests the formatting rules case by case on drives built from a DriveSpec. It also tests the
 * whole walk through CheckFileSystems against a SQLite settings store under a test machine root
 * and a recording process list, counting the calls to the format callback.
 */
#include "monitor/file_system_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelio/panel_library.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/recording_processes.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// The defaults describe a drive that needs formatting when it has no settings key: a checked model
// with one FAT32 LBA volume.
struct DriveSpec {
  std::wstring serial = L"SN1";
  std::wstring product = L"Tapstone III";
  std::vector<uint8_t> types = {kPartitionFat32Lba};
  bool locked = false;
};

KVX_DEV_INFO_STRUCT Drive(const DriveSpec& spec) {
  KVX_DEV_INFO_STRUCT drive{};
  // Only the first kMaxSerialNumberLength units of serialNumber are written.
  SetFieldText(std::span(drive.serialNumber).first(kMaxSerialNumberLength),
               spec.serial);
  SetFieldText(drive.productId, spec.product);
  if (spec.locked) {
    // A locked drive gets no type bytes and a volume count of 0, which alone would call for
    // formatting. The skip in CheckFileSystems is therefore the only thing keeping its count at 0.
    SetFieldText(drive.volumes, L"LOCKED");
    return drive;
  }
  for (size_t i = 0; i < spec.types.size(); ++i) {
    // Each volume entry starts at a multiple of kVolumeEntryUnits with a drive letter from E
    // onward and a colon.
    drive.volumes[i * kVolumeEntryUnits] = static_cast<char16_t>(L'E' + i);
    drive.volumes[i * kVolumeEntryUnits + 1] = u':';
    drive.volumeTypes[i] = spec.types[i];
  }
  drive.volumeCount = static_cast<uint32_t>(spec.types.size());
  return drive;
}

TEST(NeedsFormattingTest, Rules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> types;
    uint32_t forget;
    uint32_t erase;
    bool needs;
  };
  const Case cases[] = {
      {"one FAT32", {kPartitionFat32}, 0, 0, true},
      {"one FAT32 LBA", {kPartitionFat32Lba}, 0, 0, true},
      {"one FAT32, forget", {kPartitionFat32}, 1, 0, false},
      {"two FAT32", {kPartitionFat32, kPartitionFat32}, 0, 0, false},
      {"NTFS", {kPartitionNtfs}, 0, 0, false},
      {"no volume", {}, 0, 0, true},
      {"strict: one FAT32, forget", {kPartitionFat32}, 1, 1, true},
      {"strict: FAT32 then NTFS",
       {kPartitionFat32, kPartitionNtfs},
       1,
       1,
       false},
      {"strict: no volume", {}, 1, 1, true},
      {"strict: NTFS", {kPartitionNtfs}, 0, 1, false},
      {"strict: other type", {0x83}, 0, 1, true},
  };
  // The case name is streamed into the failure message to show which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsFormatting(Drive({.types = c.types}), c.forget, c.erase),
              c.needs)
        << c.name;
  }
}

// The type bytes are read up to their first zero and never past the field:
// a field full of FAT32 bytes without an end still finds no NTFS.
TEST(NeedsFormattingTest, TypeScanStaysInTheField) {
  KVX_DEV_INFO_STRUCT drive = Drive({.types = {}});
  // No zero type byte anywhere, so the end is the end of the field.
  std::fill(std::begin(drive.volumeTypes), std::end(drive.volumeTypes),
            kPartitionFat32);
  // NTFS bytes in libraryData would turn the result to false if the scan ever read them.
  std::fill(std::begin(drive.libraryData), std::end(drive.libraryData),
            kPartitionNtfs);
  // A count above 1 keeps the single-FAT32 rule from deciding, and erase 1 selects the strict
  // branch.
  drive.volumeCount = 3;
  EXPECT_TRUE(NeedsFormatting(drive, 0, 1));
  // The zero at index 2 ends the scan, so only two FAT32 bytes are looked at.
  drive.volumeTypes[2] = 0;
  drive.volumeTypes[5] = kPartitionNtfs;  // after the end: not counted
  EXPECT_TRUE(NeedsFormatting(drive, 0, 1));
}

class CheckFileSystemsTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // A fresh store in the test's own root, so keys from one test do not leak into another.
    settings_ = posix::OpenSqliteSettingsStore(root_ / "registry.db");
  }

  void SetDriveValue(std::wstring_view serial, std::wstring_view name,
                     uint32_t value) {
    const std::wstring key = kDriveSettingsKeyPrefix + std::wstring(serial);
    // The key is created before writing, since WriteDword is given an existing key.
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr),
              kErrorSuccess);
    ASSERT_EQ(
        settings_->WriteDword(RegistryHive::kLocalMachine, key, name, value),
        kErrorSuccess);
  }
  std::optional<uint32_t> DriveValue(std::wstring_view serial,
                                     std::wstring_view name) {
    uint32_t value = 0;
    if (settings_->ReadDword(RegistryHive::kLocalMachine,
                             kDriveSettingsKeyPrefix + std::wstring(serial),
                             name, &value) != kErrorSuccess) {
      // Absent key or value reads as nullopt, so a test can tell "not written" from 0.
      return std::nullopt;
    }
    return value;
  }

  // One check; returns how often "-format" was asked for.
  int Check(const std::vector<KVX_DEV_INFO_STRUCT>& drives) {
    int formats = 0;
    // The lambda counts launches instead of opening the manager application.
    CheckFileSystems(drives, *settings_, processes_, log_, [&] { ++formats; });
    return formats;
  }

  std::unique_ptr<SettingsStore> settings_;
  testing::RecordingProcesses processes_;
  PanelLibrary library_{nullptr, nullptr};
  LibraryLogger log_{&library_};
};

TEST_F(CheckFileSystemsTest, OnlyTheModelsThatTakePartAreChecked) {
  for (const wchar_t* product :
       {L"TS2 Team Ed", L"Tapstone II", L"Tapstone III", L"Tapstone IIIs",
        L"Tapstone IIIm", L"Tapstone+"}) {
    // Every listed model, with the default lone FAT32 volume, asks for exactly one format.
    EXPECT_EQ(Check({Drive({.product = product})}), 1) << product;
  }
  for (const wchar_t* product :
       {L"Tapstone", L"tapstone iii", L"Tapstone IV", L"Tapstone III "}) {
    // Shorter names, other case, another number or a trailing space are all left out.
    EXPECT_EQ(Check({Drive({.product = product})}), 0) << product;
  }
  EXPECT_EQ(Check({Drive({.locked = true})}), 0);
}

TEST_F(CheckFileSystemsTest, ForgetAndDriveEraseFromTheDrivesKey) {
  SetDriveValue(L"SN1", L"Forget", 1);
  SetDriveValue(L"SN1", L"DriveErase", 0);
  // Forget 1 blocks the lone-FAT32 rule, and with DriveErase 0 the nonzero volume count gives
  // false.
  EXPECT_EQ(Check({Drive({})}), 0);
  EXPECT_EQ(DriveValue(L"SN1", L"Forget"), 1u);
  // Strict: "Forget" goes back to 0, and the lone FAT32 volume (no NTFS)
  // still starts "-format".
  SetDriveValue(L"SN1", L"DriveErase", 1);
  // Forget is read as 1 before it is cleared. The strict check then finds no NTFS in {FAT32 LBA},
  // so a format starts anyway.
  EXPECT_EQ(Check({Drive({})}), 1);
  EXPECT_EQ(DriveValue(L"SN1", L"Forget"), 0u);
}

TEST_F(CheckFileSystemsTest, OneFormatPerScanForTheFirstDrive) {
  // A is NTFS and is passed over, B asks for the format, and C is never reached, so the count is
  // 1.
  EXPECT_EQ(Check({Drive({.serial = L"A", .types = {kPartitionNtfs}}),
                   Drive({.serial = L"B"}), Drive({.serial = L"C"})}),
            1);
}

TEST_F(CheckFileSystemsTest, NothingIsCheckedWhileTheDiskManagerRuns) {
  processes_.AddListedProcess(L"dmadmin.exe");
  // Each drive's check finds the listed process first, so neither drive is looked at.
  EXPECT_EQ(Check({Drive({}), Drive({.serial = L"B"})}), 0);
}

TEST_F(CheckFileSystemsTest, DiskManagerIsFoundByPartOfItsNameOnly) {
  processes_.AddListedProcess(L"xdmadminx.exe");
  EXPECT_TRUE(FindDiskManager(processes_, log_));
  testing::RecordingProcesses others;
  // A separate process list, because processes_ already lists a match.
  others.AddListedProcess(L"DMADMIN.exe");
  EXPECT_FALSE(FindDiskManager(others, log_));
}

}  // namespace
}  // namespace korvex
