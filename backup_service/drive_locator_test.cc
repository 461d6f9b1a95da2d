/*
 * Tests DriveLocator with a fake scan that copies prepared records into the table it is handed.
 * Drive builds a zeroed record holding a serial number, one letter and ':' per volume entry, and
 * the volume types. FakeScan checks that the table arrives zeroed and counts its calls, which lets
 * tests show that every lookup scans again. The cases cover the choice of the first NTFS volume,
 * exact matching of serials and letters, counts beyond the table or the record, locked drives, and
 * a failed scan.
 */
#include "backup_service/drive_locator.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

struct Volume {
  wchar_t letter;
  uint8_t type;
};

KVX_DEV_INFO_STRUCT Drive(const std::wstring& serial,
                          const std::vector<Volume>& volumes) {
  KVX_DEV_INFO_STRUCT record;
  // Zeroing first leaves unused volume entries, types and the rest of the serial field empty.
  std::memset(&record, 0, sizeof record);
  SetFieldText(record.serialNumber, serial);
  for (size_t i = 0; i < volumes.size(); ++i) {
    // Each volume entry spans kVolumeEntryUnits units; only its first two units, the letter and
    // ':', are set.
    record.volumes[i * kVolumeEntryUnits] =
        static_cast<char16_t>(volumes[i].letter);
    record.volumes[i * kVolumeEntryUnits + 1] = u':';
    record.volumeTypes[i] = volumes[i].type;
  }
  record.volumeCount = static_cast<uint32_t>(volumes.size());
  return record;
}

// A scan that reports the given records (and, when set, a count of its
// own), checks that it was handed a zeroed table and counts its calls.
struct FakeScan {
  explicit FakeScan(std::vector<KVX_DEV_INFO_STRUCT> given)
      : drives(std::move(given)) {}

  std::vector<KVX_DEV_INFO_STRUCT> drives;
  // When this is unset, the count reported is the number of records copied.
  std::optional<uint32_t> reported_count;
  int calls = 0;
  bool table_was_zeroed = true;

  DeviceScan AsScan() {
    return [this](uint32_t& count,
                  std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
      ++calls;
      const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
      // The &= keeps the flag false once any call has seen a nonzero byte.
      table_was_zeroed &= std::all_of(bytes, bytes + table.size_bytes(),
                                      [](unsigned char b) { return b == 0; });
      // At most the table's size is copied, so any extra records are dropped.
      size_t n = std::min(drives.size(), table.size());
      std::copy_n(drives.begin(), n, table.begin());
      // A set reported_count can exceed what was copied, which lets a test check that the locator
      // caps it.
      count = reported_count.value_or(static_cast<uint32_t>(n));
      return 0;
    };
  }
};

constexpr uint8_t kFat32 = kPartitionFat32;
constexpr uint8_t kNtfs = kPartitionNtfs;

struct LetterCase {
  const char* what;
  std::vector<KVX_DEV_INFO_STRUCT> drives;
  std::wstring serial;
  bool found;
  wchar_t letter;
};

TEST(DriveLocatorTest, DriveLetterForSerialTakesTheFirstNtfsVolume) {
  // Each case gives the scanned records, the serial asked for, the expected result and the
  // expected letter. The letter is 0 on a miss because the output is never written.
  const LetterCase cases[] = {
      {"first NTFS volume",
       {Drive(L"SER1", {{L'E', kFat32}, {L'F', kNtfs}, {L'G', kNtfs}})},
       L"SER1",
       true,
       L'F'},
      {"only FAT32 volumes",
       {Drive(L"SER1", {{L'E', kFat32}})},
       L"SER1",
       false,
       0},
      {"no volumes", {Drive(L"SER1", {})}, L"SER1", false, 0},
      {"next drive with the same serial",
       {Drive(L"SER1", {{L'E', kFat32}}), Drive(L"SER1", {{L'H', kNtfs}})},
       L"SER1",
       true,
       L'H'},
      {"serial compared exactly",
       {Drive(L"SER1", {{L'E', kNtfs}})},
       L"ser1",
       false,
       0},
      {"serial is the whole text",
       {Drive(L"SER12", {{L'E', kNtfs}})},
       L"SER1",
       false,
       0},
      {"other drives first",
       {Drive(L"AAA", {{L'D', kNtfs}}), Drive(L"SER1", {{L'K', kNtfs}})},
       L"SER1",
       true,
       L'K'},
      {"nothing attached", {}, L"SER1", false, 0},
  };
  for (const LetterCase& c : cases) {
    FakeScan scan(c.drives);
    DriveLocator locator(scan.AsScan());
    // Starts at 0 so the check below also shows that a miss leaves the output untouched.
    wchar_t letter = 0;
    EXPECT_EQ(locator.DriveLetterForSerial(c.serial, &letter), c.found)
        << c.what;
    EXPECT_EQ(letter, c.letter) << c.what;
  }
}

TEST(DriveLocatorTest, SerialForDriveLetterMatchesAnyVolumeLetter) {
  FakeScan scan({Drive(L"AAA", {{L'D', kNtfs}}),
                 Drive(L"BBB", {{L'E', kFat32}, {L'F', kNtfs}}),
                 Drive(L"CCC", {{L'F', kNtfs}})});
  DriveLocator locator(scan.AsScan());
  std::wstring serial;
  // The letter F is on both BBB and CCC; BBB comes first in table order, so it wins.
  EXPECT_TRUE(locator.SerialForDriveLetter(L"F:", &serial));
  EXPECT_EQ(serial, L"BBB");
  // Only the first character of the argument counts, so "E" on its own matches.
  EXPECT_TRUE(locator.SerialForDriveLetter(L"E", &serial));
  EXPECT_EQ(serial, L"BBB");
  serial.clear();
  // The letter is compared with its case, so "f:" finds nothing.
  EXPECT_FALSE(locator.SerialForDriveLetter(L"f:", &serial));
  EXPECT_FALSE(locator.SerialForDriveLetter(L"Z:", &serial));
  EXPECT_FALSE(locator.SerialForDriveLetter(L"", &serial));
  // Failed lookups leave the serial as it was.
  EXPECT_EQ(serial, L"");
}

TEST(DriveLocatorTest, EveryLookupScansAfreshIntoAZeroedTable) {
  FakeScan scan({Drive(L"SER1", {{L'E', kNtfs}})});
  DriveLocator locator(scan.AsScan());
  wchar_t letter = 0;
  std::wstring serial;
  EXPECT_TRUE(locator.DriveLetterForSerial(L"SER1", &letter));
  EXPECT_TRUE(locator.SerialForDriveLetter(L"E:", &serial));
  // The drive moves to another letter between two lookups.
  scan.drives = {Drive(L"SER1", {{L'G', kNtfs}})};
  EXPECT_TRUE(locator.DriveLetterForSerial(L"SER1", &letter));
  EXPECT_EQ(letter, L'G');
  // Three lookups made three scans, so no scan result is kept between lookups.
  EXPECT_EQ(scan.calls, 3);
  // Every table handed to the scan was zeroed, on all three calls.
  EXPECT_TRUE(scan.table_was_zeroed);
}

TEST(DriveLocatorTest, CountsBeyondTheTableAreNotTrusted) {
  // A scan that claims more drives than the table holds, and a drive that
  // claims more volumes than its record holds.
  KVX_DEV_INFO_STRUCT many = Drive(L"SER1", {{L'E', kFat32}});
  // The record really holds a single entry. The count is capped at kMaxVolumeEntries, the entries
  // after the first are zero, and none of them is NTFS.
  many.volumeCount = 100000;
  FakeScan scan({many});
  // The scan claims 1000 drives but copies one; the locator caps the count at the table size, and
  // the remaining zeroed records match no serial.
  scan.reported_count = 1000;
  DriveLocator locator(scan.AsScan());
  wchar_t letter = 0;
  // The only real volume is FAT32 and the rest are zeroed, so there is no NTFS volume and no
  // letter.
  EXPECT_FALSE(locator.DriveLetterForSerial(L"SER1", &letter));
  EXPECT_FALSE(locator.DriveLetterForSerial(L"ZZZ", &letter));
  std::wstring serial;
  // No volume entry has the letter Q.
  EXPECT_FALSE(locator.SerialForDriveLetter(L"Q:", &serial));
}

TEST(DriveLocatorTest, ALockedDriveHasNoLetters) {
  KVX_DEV_INFO_STRUCT locked = Drive(L"SER1", {});
  // The volumes field holds a word instead of letters. With count 1 and type NTFS set, only the
  // locked check prevents a match on 'L'.
  SetFieldText(locked.volumes, L"LOCKED");
  locked.volumeCount = 1;
  locked.volumeTypes[0] = kNtfs;
  FakeScan scan({locked});
  DriveLocator locator(scan.AsScan());
  wchar_t letter = 0;
  std::wstring serial;
  EXPECT_FALSE(locator.DriveLetterForSerial(L"SER1", &letter));
  EXPECT_FALSE(locator.SerialForDriveLetter(L"L:", &serial));
}

TEST(DriveLocatorTest, AFailedScanFindsNothing) {
  DriveLocator locator(
      [](uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives>) {
        count = 0;
        // The locator ignores this return value; it finds nothing because the count is zero.
        return 21;  // not ready
      });
  wchar_t letter = 0;
  EXPECT_FALSE(locator.DriveLetterForSerial(L"SER1", &letter));
}

}  // namespace
}  // namespace korvex
