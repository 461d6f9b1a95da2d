// The settings files on real files under a private machine root, where
// C: is <root>/drive_c and the service data folder is
// <root>/drive_c/ProgramData/Korvex/ZUV.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "backup_service/backup_set_file.h"
#include "backup_service/history_max_file.h"
#include "backup_service/next_backup_file.h"
#include "backup_service/schedule_file.h"
#include "backup_service/settings_text_file.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/fault_injecting_file_system.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The folder as the code under test names it, with its final backslash.
constexpr wchar_t kDataFolder[] = L"C:\\ProgramData\\Korvex\\ZUV\\";

// Each test gets its own temporary machine root, which is removed afterwards.
class SettingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the Xs in place, so pattern then holds the folder it created.
    char pattern[] = "/tmp/korvex-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The last argument 1 overwrites any value already in the environment.
    setenv("KORVEX_ROOT", pattern, 1);
    data_ = root_ / "drive_c" / "ProgramData" / "Korvex" / "ZUV";
    fs::create_directories(data_);
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  void TearDown() override {
    // The file system is released before its tree is removed and the variable is unset.
    files_.reset();
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  // Writes raw bytes past the code under test; truncation makes each call replace the whole file.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream out(data_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Get(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Used to prove that no temporary or extra files are left in the data folder.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // FF FE is the UTF-16 little-endian byte-order mark.
  static std::string Utf16WithMark(std::wstring_view text) {
    return "\xFF\xFE" + EncodeUtf16Le(text);
  }

  fs::path root_;
  fs::path data_;
  std::unique_ptr<FileSystem> files_;
};

// A file the service writes: the plain base class writes only the mark,
// the next-backup file one line.
TEST_F(SettingsFilesTest, WrittenFileIsUtf16WithGroupWritableMode) {
  NextBackupFile next(*files_, kDataFolder);
  // A missing file reads as time 0.
  EXPECT_EQ(next.next_time(), 0);
  ASSERT_TRUE(next.Store(128123456789012345));
  EXPECT_EQ(Get(data_ / "nextBackup.txt"),
            Utf16WithMark(L"128123456789012345\r\n"));
  // 0664 is read-write for owner and group and read-only for others.
  EXPECT_EQ(fs::status(data_ / "nextBackup.txt").permissions(),
            static_cast<fs::perms>(0664));
  EXPECT_THAT(FolderNames(), ElementsAre("nextBackup.txt"));

  // A fresh object reads back the stored value.
  NextBackupFile again(*files_, kDataFolder);
  EXPECT_EQ(again.next_time(), 128123456789012345);
}

TEST_F(SettingsFilesTest, ModeIsSetEvenOnAnExistingWorldWritableFile) {
  // The earlier content "1" is replaced by Store, as the expected text below shows.
  Put("nextBackup.txt", "1");
  fs::permissions(data_ / "nextBackup.txt", static_cast<fs::perms>(0666));
  NextBackupFile next(*files_, kDataFolder);
  ASSERT_TRUE(next.Store(7));
  EXPECT_EQ(fs::status(data_ / "nextBackup.txt").permissions(),
            static_cast<fs::perms>(0664));

  // Appending keeps the file and gives it the mode through the handle.
  fs::permissions(data_ / "nextBackup.txt", static_cast<fs::perms>(0666));
  ASSERT_TRUE(next.Write(CreateDisposition::kOpenAlways, true));
  // The mark appears once, and the second line follows the first.
  EXPECT_EQ(Get(data_ / "nextBackup.txt"), Utf16WithMark(L"7\r\n7\r\n"));
  EXPECT_EQ(fs::status(data_ / "nextBackup.txt").permissions(),
            static_cast<fs::perms>(0664));
}

TEST_F(SettingsFilesTest, PlantedSymlinkIsRefusedAndItsTargetUntouched) {
  fs::path target = root_ / "target";
  {
    std::ofstream out(target, std::ios::binary);
    out << "secret";
  }
  fs::permissions(target, static_cast<fs::perms>(0600));
  // Both links point at a 0600 file outside the data folder.
  for (const char* name : {"nextBackup.txt", "schedConfig.txt"}) {
    fs::create_symlink(target, data_ / name);
  }

  NextBackupFile next(*files_, kDataFolder);
  // The refusal already shows in the constructor's read, before anything is written.
  EXPECT_EQ(next.last_error(), kErrorAccessDenied);
  EXPECT_FALSE(next.Store(42));
  EXPECT_EQ(next.last_error(), kErrorAccessDenied);
  EXPECT_FALSE(next.Write(CreateDisposition::kOpenAlways, true));
  EXPECT_EQ(next.last_error(), kErrorAccessDenied);

  ScheduleFile schedule(*files_, kDataFolder);
  EXPECT_FALSE(schedule.valid());
  EXPECT_EQ(schedule.last_error(), kErrorAccessDenied);

  // The target keeps its content and mode, and the links themselves stay in place.
  EXPECT_EQ(Get(target), "secret");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0600));
  EXPECT_TRUE(fs::is_symlink(data_ / "nextBackup.txt"));
  EXPECT_THAT(FolderNames(), ::testing::UnorderedElementsAre(
                                 "nextBackup.txt", "schedConfig.txt"));
}

TEST_F(SettingsFilesTest, OnlyRegularFilesAreRead) {
  fs::create_directory(data_ / "histMax.txt");
  // mkfifo's mode is reduced by the process umask, which does not matter here.
  ASSERT_EQ(mkfifo((data_ / "schedConfig.txt").c_str(), 0666), 0);

  HistoryMaxFile history(*files_, kDataFolder);
  EXPECT_FALSE(history.Read());
  // A pipe would block the reader forever; it is refused at once.
  ScheduleFile schedule(*files_, kDataFolder);
  EXPECT_FALSE(schedule.valid());
  EXPECT_EQ(schedule.last_error(), kErrorAccessDenied);
}

TEST_F(SettingsFilesTest, OversizedFileIsRefused) {
  Put("histMax.txt", "E:\t3\r\n");
  // resize_file pads with zero bytes to one byte past the limit, so the valid first line alone
  // does not help.
  fs::resize_file(data_ / "histMax.txt", kMaxSettingsFileSize + 1);
  HistoryMaxFile history(*files_, kDataFolder);
  EXPECT_FALSE(history.Read());
  EXPECT_EQ(history.last_error(), kErrorFileTooLarge);
  // ReadMax turns the refused read into the default rather than an error.
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"E:"), kDefaultHistoryMax);
}

TEST_F(SettingsFilesTest, FailedWriteKeepsTheOldFileWhole) {
  NextBackupFile first(*files_, kDataFolder);
  ASSERT_TRUE(first.Store(111111));
  const std::string before = Get(data_ / "nextBackup.txt");

  testing::FaultInjectingFileSystem faulty(files_.get());
  // The write fails part way, yet the file on disk stays the earlier one byte for byte.
  faulty.SetDiskFullAfter(6);
  NextBackupFile next(faulty, kDataFolder);
  EXPECT_FALSE(next.Store(222222222));
  EXPECT_EQ(next.last_error(), kErrorWriteFault);
  EXPECT_EQ(Get(data_ / "nextBackup.txt"), before);

  faulty.ClearFaults();
  // A failing move leaves the old file, and the folder check below shows the written temporary
  // copy is gone as well.
  faulty.FailCall(testing::FileOperation::kMoveFile, 1, kErrorAccessDenied);
  EXPECT_FALSE(next.Store(333));
  EXPECT_EQ(next.last_error(), kErrorAccessDenied);
  EXPECT_EQ(Get(data_ / "nextBackup.txt"), before);
  EXPECT_THAT(FolderNames(), ElementsAre("nextBackup.txt"));
}

TEST_F(SettingsFilesTest, ScheduleFileReadsAndKeepsItsValues) {
  ScheduleFile missing(*files_, kDataFolder);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.schedule(), Schedule{});
  // A missing file gives the default schedule and keeps its own error.
  EXPECT_EQ(missing.last_error(), kErrorFileNotFound);

  // Four bytes are not worth reading, though "of\r\n" would parse.
  Put("schedConfig.txt", "of\r\n");
  ScheduleFile tiny(*files_, kDataFolder);
  EXPECT_FALSE(tiny.valid());
  // An invalid file still reports enabled as true.
  EXPECT_TRUE(tiny.enabled());

  // UTF-16 text with its mark parses as well as single bytes.
  Put("schedConfig.txt", Utf16WithMark(L"off\r\n15\r\n7\r\n62\r\n\r\n"));
  ScheduleFile schedule(*files_, kDataFolder);
  EXPECT_TRUE(schedule.valid());
  EXPECT_EQ(schedule.schedule(), (Schedule{false, 15, 7, 62}));

  Put("schedConfig.txt", "on\r\n60\r\n22\r\n127\r\n");
  // Minute 60 is out of range, so Reload fails and the earlier schedule stays, still valid.
  EXPECT_FALSE(schedule.Reload());
  EXPECT_EQ(schedule.schedule(), (Schedule{false, 15, 7, 62}));
  EXPECT_TRUE(schedule.valid());

  Put("schedConfig.txt", "on\r\n5\r\n6\r\n1\r\n");
  // A good file replaces the kept schedule.
  EXPECT_TRUE(schedule.Reload());
  EXPECT_EQ(schedule.schedule(), (Schedule{true, 5, 6, 1}));
}

// What korback stores is the five lines the scheduler reads, as UTF-16LE
// with its mark, and a fresh read gives the same schedule.
TEST_F(SettingsFilesTest, StoredScheduleIsReadBackAsStored) {
  // The second schedule is off with minute 0, which checks that zero and off survive the round
  // trip.
  const Schedule schedules[] = {{true, 30, 9, 42}, {false, 0, 22, 127}};
  for (const Schedule& stored : schedules) {
    ScheduleFile writer(*files_, kDataFolder);
    ASSERT_TRUE(writer.Store(stored));
    EXPECT_TRUE(writer.valid());
    EXPECT_EQ(writer.schedule(), stored);
    ScheduleFile reader(*files_, kDataFolder);
    EXPECT_TRUE(reader.valid());
    EXPECT_EQ(reader.schedule(), stored);
  }
  // The fifth, empty line is part of what is stored.
  EXPECT_EQ(Get(data_ / "schedConfig.txt"),
            Utf16WithMark(L"off\r\n0\r\n22\r\n127\r\n\r\n"));
  EXPECT_THAT(FolderNames(), ElementsAre("schedConfig.txt"));
}

TEST_F(SettingsFilesTest, EmptyNextBackupFileIsNotRead) {
  Put("nextBackup.txt", "");
  NextBackupFile next(*files_, kDataFolder);
  EXPECT_EQ(next.next_time(), 0);
  // An empty file is invalid data and reads as 0, while a single byte such as "9" is read.
  EXPECT_EQ(next.last_error(), kErrorInvalidData);
  Put("nextBackup.txt", "9");
  NextBackupFile one(*files_, kDataFolder);
  EXPECT_EQ(one.next_time(), 9);
}

TEST_F(SettingsFilesTest, ReadMaxPerDrive) {
  // A missing file gives the default for every drive.
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"E:"), kDefaultHistoryMax);
  Put("histMax.txt",
      Utf16WithMark(L"E:\t3\r\nF:\t12\r\nE:\t9\r\nG:\tnone\r\n"));
  // The first E: line wins over the later 9.
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"E:"), 3);
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"F:"), 12);
  // A value with no digits gives 0, not the default.
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"G:"), 0);
  // A drive with no line gives the default.
  EXPECT_EQ(ReadMax(*files_, kDataFolder, L"H:"), kDefaultHistoryMax);
  // The folder may be given without its final backslash.
  EXPECT_EQ(ReadMax(*files_, L"C:\\ProgramData\\Korvex\\ZUV", L"E:"), 3);
}

TEST_F(SettingsFilesTest, UnknownDataFolderMeansTheBareName) {
  HistoryMaxFile history(*files_, L"");
  EXPECT_EQ(history.path(), L"histMax.txt");
  EXPECT_FALSE(history.Read());
  // Shows only that SetDefaultPath returns false for this folder.
  EXPECT_FALSE(SettingsTextFile(*files_, kDataFolder).SetDefaultPath());
}

// One volume of a fake drive: its letter and partition type.
struct Volume {
  wchar_t letter;
  uint8_t type;
};

// Starts from an all-zero record, so unused volume slots stay zero; each volume takes
// kVolumeEntryUnits units, its letter then a colon, and the caller keeps the list within the
// record's arrays.
KVX_DEV_INFO_STRUCT Drive(const std::wstring& serial,
                          const std::vector<Volume>& volumes) {
  KVX_DEV_INFO_STRUCT record;
  std::memset(&record, 0, sizeof record);
  SetFieldText(record.serialNumber, serial);
  for (size_t i = 0; i < volumes.size(); ++i) {
    record.volumes[i * kVolumeEntryUnits] =
        static_cast<char16_t>(volumes[i].letter);
    record.volumes[i * kVolumeEntryUnits + 1] = u':';
    record.volumeTypes[i] = volumes[i].type;
  }
  record.volumeCount = static_cast<uint32_t>(volumes.size());
  return record;
}

// The attached drives: "SER123" with a FAT32 volume at E: and an NTFS one
// at F:, and "FATONLY" with no NTFS volume.
DeviceScan FakeScan() {
  // Fills the first two table slots and sets count to match.
  return [](uint32_t& count,
            std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
    table[0] = Drive(L"FATONLY", {{L'G', kPartitionFat32}});
    table[1] =
        Drive(L"SER123", {{L'E', kPartitionFat32}, {L'F', kPartitionNtfs}});
    count = 2;
    return 0;
  };
}

TEST(ScanningSerialResolverTest, SerialNumbersBecomeTheirNtfsDrive) {
  SerialDriveResolver resolve =
      ScanningSerialResolver(DriveLocator(FakeScan()));
  // The serial number, with or without a path, resolves to the drive's NTFS volume letter alone.
  EXPECT_EQ(resolve(L"SER123\\Backups\\PC1"), L"F:");
  EXPECT_EQ(resolve(L"SER123"), L"F:");
  // A drive with no NTFS volume, an unknown serial and a serial in another case all give back the
  // first path component unchanged.
  EXPECT_EQ(resolve(L"FATONLY\\Backups"), L"FATONLY");
  EXPECT_EQ(resolve(L"GONE42\\Backups"), L"GONE42");
  EXPECT_EQ(resolve(L"ser123\\Backups"), L"ser123");
}

// One parsed line; the defaulted == lets whole vectors be compared.
struct Entry {
  BackupSetCode code;
  std::wstring source;
  std::wstring destination;
  std::vector<std::wstring> skip_list;
  bool operator==(const Entry&) const = default;
};

// A failed Read gives no entries; after a good Read the do-while records at least one entry, and
// the loop ends when NextLine returns false.
std::vector<Entry> ReadBackupSet(FileSystem& files) {
  BackupSetFile set(files, kDataFolder,
                    ScanningSerialResolver(DriveLocator(FakeScan())));
  std::vector<Entry> entries;
  if (!set.Read()) return entries;
  do {
    BackupRoot root;
    BackupSetCode code = set.ReadEntry(&root);
    // The destination is taken from the set after ReadEntry has resolved it.
    entries.push_back({code, root.source, set.destination(), root.skip_list});
  } while (set.NextLine());
  return entries;
}

// What the manager application writes: drive-letter and serial-number
// destinations, skip lines, untidy white space and a non-ASCII name.
constexpr wchar_t kHandWrittenSet[] =
    L"C:\\Users\\Ann\\Documents\tE:\\Korvex backup\\PC1\r\n"
    L"C:\\Users\\Ann\\Documents\\Temp\tE:\\Korvex backup\\PC1\t1\r\n"
    L"C:\\Users\\Ann\\Documents\\Caf\u00E9 \t E:\\Korvex backup\\PC1\t1\r\n"
    L"\r\n"
    L"  D:\\Photos\\ \tSER123\\Backups\\PC1\r\n"
    L"D:\\Photos\\Raw\tSER123\\Backups\\PC1\t1\r\n"
    L"D:\\Photos\\Export\tE:\\Export\t0\r\n"
    L"D:\\Music\tGONE42\\Backups\r\n"
    L"D:\\Video\tFATONLY\r\n";

// Lines ending in tab and 1 join the skip list of the root before them; surrounding spaces and a
// final backslash are dropped, and the blank line is skipped. The 0-flagged Export line is listed
// among the Photos skips and also read as its own root. SER123 becomes F: with its path kept,
// while unresolved serials give kDriveNotFound with an empty source.
const std::vector<Entry> kExpectedSet = {
    {BackupSetCode::kSuccess,
     L"C:\\Users\\Ann\\Documents",
     L"E:\\Korvex backup\\PC1",
     {L"C:\\Users\\Ann\\Documents\\Temp",
      L"C:\\Users\\Ann\\Documents\\Caf\u00E9"}},
    {BackupSetCode::kSuccess,
     L"D:\\Photos",
     L"F:\\Backups\\PC1",
     {L"D:\\Photos\\Raw", L"D:\\Photos\\Export"}},
    {BackupSetCode::kSuccess, L"D:\\Photos\\Export", L"E:\\Export", {}},
    {BackupSetCode::kDriveNotFound, L"", L"GONE42", {}},
    {BackupSetCode::kDriveNotFound, L"", L"FATONLY", {}},
};

// ANSI from the manager application, UTF-8 from a Linux editor, UTF-16LE
// from korback.
TEST_F(SettingsFilesTest, BackupSetReadsTheSameAsAnsiUtf8AndUtf16) {
  // Neither the ANSI nor the UTF-8 file has a mark, yet both give the same entries as UTF-16.
  Put("KorBackConfig.txt", EncodeWindows1252(kHandWrittenSet));
  EXPECT_EQ(ReadBackupSet(*files_), kExpectedSet);
  Put("KorBackConfig.txt", EncodeUtf8(kHandWrittenSet));
  EXPECT_EQ(ReadBackupSet(*files_), kExpectedSet);
  Put("KorBackConfig.txt", Utf16WithMark(kHandWrittenSet));
  EXPECT_EQ(ReadBackupSet(*files_), kExpectedSet);
}

TEST_F(SettingsFilesTest, BackupSetThatCannotBeReadGivesNothing) {
  EXPECT_THAT(ReadBackupSet(*files_), IsEmpty());
  // A line with no tab gives no entry, while a tab alone is enough even without a line end.
  Put("KorBackConfig.txt", "C:\\a");
  EXPECT_THAT(ReadBackupSet(*files_), IsEmpty());
  Put("KorBackConfig.txt", "C:\\a\tE:");
  EXPECT_EQ(
      ReadBackupSet(*files_),
      (std::vector<Entry>{{BackupSetCode::kSuccess, L"C:\\a", L"E:", {}}}));
}

}  // namespace
}  // namespace korvex
