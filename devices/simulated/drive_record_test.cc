/*
 * Checks FillDriveRecord byte by byte at fixed offsets of the record, and ScanRecords's filtering
 * and order.
 */
#include "devices/simulated/drive_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// A drive with two volumes and every flag on except locked.
SimulatedDrive TwoVolumeDrive() {
  SimulatedDrive drive;
  drive.serial = L"KX0001";
  drive.product = L"Tapstone III";
  drive.revision = L"2.10";
  drive.capacity_gb = 931.5;
  drive.interface_count = 2;
  drive.volumes = {{L'E', 0x07, L"NTFS"}, {L'F', 0x0C, L"FAT32"}};
  drive.flags.poll = true;
  drive.flags.mirror = true;
  drive.flags.usage = true;
  drive.flags.unlock_blocked = true;
  drive.flags.own_backup = true;
  drive.flags.mini = true;
  drive.flags.usb = true;
  drive.flags.b = true;
  drive.attached = true;
  return drive;
}

// The record as bytes, to check the offsets other programs rely on.
const uint8_t* Bytes(const KVX_DEV_INFO_STRUCT& record) {
  return reinterpret_cast<const uint8_t*>(&record);
}

TEST(DriveRecordTest, FieldsOfADriveWithTwoVolumesAndFlags) {
  KVX_DEV_INFO_STRUCT record;
  // Filling with 0xAB first makes any byte FillDriveRecord fails to write show up as nonzero.
  std::memset(&record, 0xAB, sizeof record);  // nothing stale may remain
  FillDriveRecord(TwoVolumeDrive(), &record);

  // Two volume entries of three UTF-16 units each, "E:" and "F:" with zeros, then the zero unit
  // that begins the unused third entry.
  const uint8_t volumes[] = {'E', 0, ':', 0, 0, 0, 'F', 0, ':', 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(Bytes(record) + 8, volumes, sizeof volumes), 0);
  // "KX0001" as little-endian UTF-16, then a zero byte.
  const uint8_t serial[] = {'K', 0, 'X', 0, '0', 0, '0', 0, '0', 0, '1', 0, 0};
  EXPECT_EQ(std::memcmp(Bytes(record) + 794, serial, sizeof serial), 0);
  EXPECT_EQ(ProductIdOf(record), L"Tapstone III");
  EXPECT_EQ(RevisionOf(record), L"2.10");
  double capacity = 0;
  std::memcpy(&capacity, Bytes(record) + 1392, sizeof capacity);
  EXPECT_EQ(capacity, 931.5);

  EXPECT_EQ(Bytes(record)[1408], 0x20);
  // Seven bytes set to 1, as many as the flags set besides poll.
  for (size_t offset : {1414, 1417, 1420, 1423, 1424, 1434, 1435}) {
    EXPECT_EQ(Bytes(record)[offset], 1) << offset;
  }
  EXPECT_EQ(record.lockedFlag, 0);
  EXPECT_EQ(record.interfaceCount, 2u);
  EXPECT_EQ(record.volumeCount, 2u);
  const uint8_t types[] = {0x07, 0x0C, 0x00};
  // The two partition types, then a zero for the unused third slot.
  EXPECT_EQ(std::memcmp(Bytes(record) + 1440, types, sizeof types), 0);
  // The bytes nobody set are zero.
  EXPECT_EQ(Bytes(record)[0], 0);
  // The record's last byte is zero, so the zeroing reached the end.
  EXPECT_EQ(Bytes(record)[sizeof record - 1], 0);
}

TEST(DriveRecordTest, NoFlagsGiveZeroBytes) {
  SimulatedDrive drive = TwoVolumeDrive();
  drive.flags = {};
  KVX_DEV_INFO_STRUCT record;
  FillDriveRecord(drive, &record);
  // With every flag cleared, the whole flag area reads zero.
  for (size_t offset = 1408; offset < 1428; ++offset) {
    EXPECT_EQ(Bytes(record)[offset], 0) << offset;
  }
  EXPECT_EQ(record.modelFlagUsb, 0);
  EXPECT_EQ(record.modelFlagB, 0);
}

TEST(DriveRecordTest, LockedDriveShowsLockedAndNoVolume) {
  SimulatedDrive drive = TwoVolumeDrive();
  drive.flags.locked = true;
  KVX_DEV_INFO_STRUCT record;
  FillDriveRecord(drive, &record);
  EXPECT_EQ(VolumesTextOf(record), L"LOCKED");
  EXPECT_TRUE(IsLockedVolumesText(record));
  EXPECT_EQ(record.lockedFlag, 1);
  // Otherwise the letters L and K of "LOCKED" would pass for volumes.
  EXPECT_EQ(record.volumeCount, 0u);
  EXPECT_EQ(record.volumeTypes[0], 0);
}

// Texts longer than their fields are cut: 26 serial letters to 20 with a zero after, the product
// to 17 units, the revision to 7.
TEST(DriveRecordTest, LongTextsAreCutAndTheSerialKeepsItsTerminator) {
  SimulatedDrive drive;
  drive.serial = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  drive.product = L"Tapstone III Extended";
  drive.revision = L"123456789";
  KVX_DEV_INFO_STRUCT record;
  FillDriveRecord(drive, &record);
  EXPECT_EQ(SerialNumberOf(record), L"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(record.serialNumber[20], u'\0');
  EXPECT_EQ(ProductIdOf(record), L"Tapstone III Exte");
  EXPECT_EQ(RevisionOf(record), L"1234567");
}

// count attached drives with serials SN0, SN1 and so on and nothing else set.
std::vector<SimulatedDrive> Drives(int count) {
  std::vector<SimulatedDrive> drives;
  for (int i = 0; i < count; ++i) {
    SimulatedDrive drive;
    drive.serial = L"SN" + std::to_wstring(i);
    drive.attached = true;
    drives.push_back(drive);
  }
  return drives;
}

TEST(DriveRecordTest, ScanRecordsOfTheAttachedDrivesInOrder) {
  // No drives give no records.
  EXPECT_TRUE(ScanRecords({}).empty());

  std::vector<SimulatedDrive> drives = Drives(3);
  // The detached middle drive is skipped, and the others keep their order.
  drives[1].attached = false;
  const std::vector<KVX_DEV_INFO_STRUCT> records = ScanRecords(drives);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(SerialNumberOf(records[0]), L"SN0");
  EXPECT_EQ(SerialNumberOf(records[1]), L"SN2");

  // The cut to a scan table is the library's, not the backend's.
  EXPECT_EQ(ScanRecords(Drives(33)).size(), 33u);
}

}  // namespace
}  // namespace korvex
