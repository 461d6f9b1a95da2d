#include "tools/backup_set_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/korback_settings_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class BackupSetLineTest : public testing::KorbackSettingsTest {
 protected:
  void SetUp() override {
    KorbackSettingsTest::SetUp();
    ann_ = root_ / "home" / "ann";
    fs::create_directories(ann_);
    fs::create_directories(root_ / "drive_e" / "Korvex backup" / "PC1" / "x");
    std::ofstream(ann_ / "notes.txt") << "n";
    fs::create_directory_symlink(ann_, root_ / "home" / "link");
  }
  fs::path ann_;
};

// Whatever form the source and the destination take, the line holds the
// source in Windows form and the destination in the service's layout:
// drive, backup folder, computer folder, the source's letter and path.
TEST_F(BackupSetLineTest, EveryFormGivesTheServicesLayout) {
  const std::wstring ann = Windows(ann_);
  const std::wstring below = Below(ann_);
  struct Case {
    std::wstring source;
    std::wstring destination;
    std::wstring written;   // the destination column
    std::wstring resolved;  // with the drive found now
  };
  const Case cases[] = {
      // A Linux path and a serial number: the serial stays in the line.
      {DecodeUtf8(ann_.string()), L"SER1",
       L"SER1\\Korvex backup\\PC1\\Z" + below,
       L"E:\\Korvex backup\\PC1\\Z" + below},
      {DecodeUtf8(ann_.string()) + L"//", L"E:",
       L"E:\\Korvex backup\\PC1\\Z" + below,
       L"E:\\Korvex backup\\PC1\\Z" + below},
      // A Windows path in any case and with forward slashes; a lone letter.
      {L"z:" + DecodeUtf8(ann_.string()), L"e",
       L"E:\\Korvex backup\\PC1\\Z" + below,
       L"E:\\Korvex backup\\PC1\\Z" + below},
      {ann, L"SER1\\Backups", L"SER1\\Backups\\PC1\\Z" + below,
       L"E:\\Backups\\PC1\\Z" + below},
      {ann, L"E:\\Backups\\Laptop\\", L"E:\\Backups\\Laptop\\Z" + below,
       L"E:\\Backups\\Laptop\\Z" + below},
      {ann, L"SER1/Backups/Laptop", L"SER1\\Backups\\Laptop\\Z" + below,
       L"E:\\Backups\\Laptop\\Z" + below},
      // A file system of the mounts file, by the letter it has there.
      {ann, L"UUID=abcd", L"G:\\Korvex backup\\PC1\\Z" + below,
       L"G:\\Korvex backup\\PC1\\Z" + below},
      // A Linux path on a drive: its letter and folders.
      {ann, DecodeUtf8((root_ / "drive_e" / "Backups").string()),
       L"E:\\Backups\\PC1\\Z" + below, L"E:\\Backups\\PC1\\Z" + below},
      // A drive root.
      {L"C:\\", L"E:", L"E:\\Korvex backup\\PC1\\C",
       L"E:\\Korvex backup\\PC1\\C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.source + L" -> " + c.destination));
    BackupSetLine line;
    std::wstring error;
    ASSERT_TRUE(
        BuildBackupSetLine(c.source, c.destination, Context(), &line, &error))
        << EncodeUtf8(error);
    EXPECT_EQ(line.source, c.source == L"C:\\" ? L"C:" : ann);
    EXPECT_EQ(line.destination, c.written);
    EXPECT_EQ(line.resolved_destination, c.resolved);
    EXPECT_EQ(line.Text(), line.source + L"\t" + c.written);
  }
}

// Input that would not back up is refused with what is wrong and what to
// write instead.
TEST_F(BackupSetLineTest, WhatWouldNotBackUpIsRefusedWithTheReason) {
  const std::wstring linux_ann = DecodeUtf8(ann_.string());
  const std::wstring ann = Windows(ann_);
  struct Case {
    std::wstring source;
    std::wstring destination;
    std::wstring says;
  };
  const Case cases[] = {
      {DecodeUtf8((root_ / "home" / "gone").string()), L"SER1",
       L"does not exist"},
      {L"home/ann", L"SER1", L"is not a full path: give the whole path"},
      {L"ann", L"E:", L"is not a full path"},
      {L"Z:home", L"E:", L"is relative to its drive: write \"Z:\\home\""},
      {linux_ann + L"/notes.txt", L"E:", L"is a file"},
      {DecodeUtf8((root_ / "home" / "link").string()), L"E:",
       L"is a symbolic link"},
      {linux_ann + L"/../ann", L"E:", L"holds \".\" or \"..\""},
      {L"\\\\nas\\share\\docs", L"E:", L"is a share"},
      {L"", L"E:", L"the source is empty"},
      {L" " + linux_ann, L"E:", L"starts or ends with a blank"},
      {linux_ann + L"\tx", L"E:", L"holds a TAB or a line break"},
      {ann + L"\\" + std::wstring(260, L'x'), L"E:",
       L"is too long for the backup set"},
      {L"E:\\Korvex backup\\PC1\\x", L"E:", L"lies inside the backup"},
      {linux_ann, L"NOPE",
       L"no attached drive with an NTFS volume has the "
       L"serial number \"NOPE\""},
      // Its only volume is no NTFS volume.
      {linux_ann, L"FATONLY", L"serial number \"FATONLY\""},
      {linux_ann, L"Q:", L"the drive Q: is not there now"},
      {linux_ann, L"E:Backups", L"relative to its drive"},
      {linux_ann, L"\\\\nas\\backup\\PC1", L"is a share"},
      {linux_ann, L"E:\\a\\b\\c", L"names more than a backup folder"},
      {linux_ann, L"E:\\..\\x", L"holds \".\" or \"..\""},
      {linux_ann, DecodeUtf8((root_ / "drive_e" / "a" / "b" / "c").string()),
       L"deeper than a backup folder and a computer folder"},
      {linux_ann, L"UUID=ffff", L"names the file system \"UUID=ffff\""},
      {linux_ann, L"LABEL=share", L"which is not a drive letter"},
      {linux_ann, L"E:\\" + std::wstring(250, L'x'), L"would be too long"},
      {linux_ann, L"", L"the destination is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EncodeUtf8(c.source + L" -> " + c.destination));
    BackupSetLine line;
    std::wstring error;
    EXPECT_FALSE(
        BuildBackupSetLine(c.source, c.destination, Context(), &line, &error));
    EXPECT_NE(error.find(c.says), std::wstring::npos) << EncodeUtf8(error);
  }
}

TEST(LayoutDestinationTest, RootLetterAndPath) {
  EXPECT_EQ(LayoutDestination(L"E:\\Korvex backup\\PC1", L"Z:\\home\\ann"),
            L"E:\\Korvex backup\\PC1\\Z\\home\\ann");
  EXPECT_EQ(LayoutDestination(L"SER1\\B\\PC1", L"C:"), L"SER1\\B\\PC1\\C");
}

}  // namespace
}  // namespace korvex
