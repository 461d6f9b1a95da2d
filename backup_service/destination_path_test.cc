#include "backup_service/destination_path.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/simulated/simulated_drive_backend.h"
#include "fileops/path_lookup.h"
#include "gtest/gtest.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// One attached drive "SER123" with a FAT32 volume E and an NTFS volume F,
// and one "FATONLY" with a FAT32 volume G.
DeviceScan TwoDrives() {
  return [](uint32_t& count,
            std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
    SetFieldText(table[0].serialNumber, L"SER123");
    table[0].volumes[0] = u'E';
    table[0].volumes[1] = u':';
    table[0].volumes[3] = u'F';
    table[0].volumes[4] = u':';
    table[0].volumeTypes[0] = kPartitionFat32;
    table[0].volumeTypes[1] = kPartitionNtfs;
    table[0].volumeCount = 2;
    SetFieldText(table[1].serialNumber, L"FATONLY");
    table[1].volumes[0] = u'G';
    table[1].volumes[1] = u':';
    table[1].volumeTypes[0] = kPartitionFat32;
    table[1].volumeCount = 1;
    count = 2;
    return 0;
  };
}

DeviceScan NoDrives() {
  return
      [](uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives>) {
        count = 0;
        return 0;
      };
}

struct InitCase {
  std::wstring text;
  std::wstring drive;
  std::wstring folder;
  std::wstring computer_folder;
};

TEST(DestinationPathTest, InitSplitsDriveFolderAndComputerFolder) {
  const InitCase cases[] = {
      {L"E:", L"E:", L"\\Korvex backup", L"\\PC1"},
      {L"E:\\Backups", L"E:", L"\\Backups", L"\\PC1"},
      {L"E:\\Backups\\PC7", L"E:", L"\\Backups", L"\\PC7"},
      // Text after the third component is dropped.
      {L"E:\\Korvex backup\\PC1\\more\\x", L"E:", L"\\Korvex backup", L"\\PC1"},
      // Empty components are passed over: a final backslash names no
      // folder of its own.
      {L"E:\\", L"E:", L"\\Korvex backup", L"\\PC1"},
      {L"E:\\Backups\\", L"E:", L"\\Backups", L"\\PC1"},
      {L"E:\\\\Backups\\\\PC7", L"E:", L"\\Backups", L"\\PC7"},
      // A serial number of a connected drive: its first NTFS volume.
      {L"SER123\\Backups\\PC7", L"F:", L"\\Backups", L"\\PC7"},
      {L"SER123", L"F:", L"\\Korvex backup", L"\\PC1"},
      // Not connected, or without an NTFS volume: the serial stays.
      {L"SER999\\Backups\\PC7", L"SER999", L"\\Backups", L"\\PC7"},
      {L"FATONLY\\Backups", L"FATONLY", L"\\Backups", L"\\PC1"},
      // A share splits like any other text: its drive text is the server
      // part, looked up as a serial number and not found.
      {L"\\\\server\\share\\dir", L"\\\\server", L"\\share", L"\\dir"},
      {L"\\\\server\\share\\Backups\\PC7", L"\\\\server", L"\\share",
       L"\\Backups"},
      {L"\\\\server\\share", L"\\\\server", L"\\share", L"\\PC1"},
      {L"\\\\server", L"\\\\server", L"\\Korvex backup", L"\\PC1"},
      // A lone character is not a serial number.
      {L"E", L"E", L"\\Korvex backup", L"\\PC1"},
      {L"", L"", L"\\Korvex backup", L"\\PC1"},
  };
  for (const InitCase& c : cases) {
    DestinationPath destination(DriveLocator(TwoDrives()), L"PC1");
    ASSERT_TRUE(destination.Init(c.text)) << c.text;
    EXPECT_EQ(destination.Drive(), c.drive) << c.text;
    EXPECT_EQ(destination.Folder(), c.folder) << c.text;
    EXPECT_EQ(destination.ComputerFolder(), c.computer_folder) << c.text;
    EXPECT_EQ(destination.Extra(), L"") << c.text;
  }
}

TEST(DestinationPathTest, PartsJoinIntoTheRootAndTheBackupFolder) {
  DestinationPath destination(DriveLocator(NoDrives()), L"PC1");
  EXPECT_EQ(destination.RootPath(), L"");
  ASSERT_TRUE(destination.Init(L"E:"));
  EXPECT_EQ(destination.RootPath(), L"E:\\Korvex backup\\PC1");
  EXPECT_EQ(destination.BackupFolderPath(), L"E:\\Korvex backup");
  ASSERT_TRUE(destination.Init(L"\\\\nas\\backups\\Tapstone\\Laptop"));
  EXPECT_EQ(destination.RootPath(), L"\\\\nas\\backups\\Tapstone");
}

TEST(DestinationPathTest, InitWithoutTextKeepsTheLastDestination) {
  DestinationPath destination(DriveLocator(TwoDrives()), L"PC1");
  EXPECT_FALSE(destination.Init(std::nullopt));
  EXPECT_EQ(destination.Drive(), L"");
  ASSERT_TRUE(destination.Init(L"E:\\Backups\\PC7"));
  EXPECT_FALSE(destination.Init(std::nullopt));
  EXPECT_EQ(destination.RootPath(), L"E:\\Backups\\PC7");
}

// The driver-interface library over simulated drives in a private machine
// root: the serial number of an attached drive finds its letter, and the
// letter is a folder of the namespace.
class DestinationWithDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-dest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    fs::create_directories(root_ / "drive_c");
    backend_ = NewSimulatedDriveBackend();
    files_ = posix::NewPosixFileSystem(backend_.get());
    library_ = std::make_unique<PanelLibrary>(files_.get(), backend_.get());
  }
  void TearDown() override {
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  void AddDrive(const std::wstring& serial,
                std::vector<SimulatedVolume> volumes, bool attached) {
    ASSERT_EQ(
        backend_->Store().Update([&](std::vector<SimulatedDrive>& drives) {
          SimulatedDrive drive;
          drive.serial = serial;
          drive.product = L"Tapstone III";
          drive.volumes = volumes;
          drive.attached = attached;
          drives.push_back(drive);
          return kErrorSuccess;
        }),
        kErrorSuccess);
  }

  DriveLocator Locator() { return DriveLocator(LibraryDeviceScan(*library_)); }

  fs::path root_;
  std::unique_ptr<SimulatedDriveBackend> backend_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
};

TEST_F(DestinationWithDrivesTest, ASerialNumberFindsTheAttachedDrive) {
  AddDrive(L"KVX0001",
           {{L'M', kPartitionFat32, L"FAT32"}, {L'N', kPartitionNtfs, L"NTFS"}},
           true);
  AddDrive(L"KVX0002", {{L'P', kPartitionNtfs, L"NTFS"}}, false);

  DestinationPath destination(Locator(), L"PC1");
  ASSERT_TRUE(destination.Init(L"KVX0001\\Backups"));
  EXPECT_EQ(destination.RootPath(), L"N:\\Backups\\PC1");
  EXPECT_TRUE(IsDirectoryLong(*files_, L"N:\\"));

  ASSERT_TRUE(destination.Init(L"KVX0002\\Backups"));
  EXPECT_EQ(destination.Drive(), L"KVX0002");

  std::wstring serial;
  EXPECT_TRUE(Locator().SerialForDriveLetter(L"M:", &serial));
  EXPECT_EQ(serial, L"KVX0001");
  EXPECT_FALSE(Locator().SerialForDriveLetter(L"P:", &serial));
}

}  // namespace
}  // namespace korvex
