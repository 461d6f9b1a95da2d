/*
 * Tests BackupLog against real files and the machine settings store under a temporary root,
 * comparing whole log files byte for byte. The fixture maps drive C: into that root, so
 * kDataFolder lands at data_. FixedClock feeds the date lines in order, and HeaderBytes and
 * TrailerBytes rebuild the expected header and trailer from the same FormatLogDate. The run tests
 * cover the flag, the journal, result lines, trailers, byte-order marks, share and drive keys, and
 * a log left open by a clean pass. The rest check refused links, a missing data folder, result
 * messages, dates and keys.
 */
#include "backup_service/backup_log.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kDataFolder[] = L"C:\\ProgramData\\Korvex\\ZUV";

// Hands out the times it was given, one per call, and then the last one.
class FixedClock : public LocalClock {
 public:
  void Push(LocalTime time) { times_.push_back(time); }
  LocalTime Now() override {
    // With nothing pushed, Now gives a default-constructed LocalTime.
    if (times_.empty()) return LocalTime{};
    LocalTime time = times_.front();
    // The last time is never removed, so a single Push serves every later call, which the tests
    // that push only kStart rely on.
    if (times_.size() > 1) times_.erase(times_.begin());
    return time;
  }

 private:
  std::vector<LocalTime> times_;
};

// Monday, January 08, 2007, at 09:05.
constexpr LocalTime kStart{2007, 1, 8, 1, 9, 5, 0};
// Friday, December 21, 2012, at 23:59.
constexpr LocalTime kEnd{2012, 12, 21, 5, 23, 59, 30};

std::string Utf16(std::wstring_view text) { return EncodeUtf16Le(text); }

// The UTF-16LE byte-order mark, expected once at the start of each file.
const std::string kMark = "\xFF\xFE";

std::string HeaderBytes(const LocalTime& time) {
  return Utf16(std::wstring(kLogSeparator) + FormatLogDate(time) + L"\r\n");
}

std::string TrailerBytes(const LocalTime& time) {
  return Utf16(L"\r\nBackup completed " + FormatLogDate(time) + L"\r\n");
}

// Real files under a private machine root: C: is <root>/drive_c.
class BackupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern then holds the name of the created folder.
    char pattern[] = "/tmp/korvex-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The variable is set before the file system and the store are created, and TearDown removes
    // it only after both are gone.
    setenv("KORVEX_ROOT", pattern, 1);
    data_ = root_ / "drive_c" / "ProgramData" / "Korvex" / "ZUV";
    fs::create_directories(data_);
    files_ = posix::NewPosixFileSystem(nullptr);
    store_ = posix::OpenMachineSettingsStore();
    // The log is given the Windows form of the data folder, which the fixture's file system
    // resolves to data_.
    log_ = std::make_unique<BackupLog>(*files_, *store_, clock_, kDataFolder);
  }
  void TearDown() override {
    // The log holds a reference to the store, so it is destroyed first.
    log_.reset();
    store_.reset();
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  std::string Contents(const std::string& name) const {
    std::ifstream in(data_ / "log" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const {
    // symlink_status does not follow links, so a planted or dangling link still counts as
    // existing.
    return fs::exists(fs::symlink_status(data_ / "log" / name));
  }

  // "backupInProgress", or -1 when it cannot be read.
  int64_t InProgress() {
    uint32_t value = 0;
    if (store_->ReadDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                          kBackupInProgressValue, &value) != kErrorSuccess) {
      return -1;
    }
    return value;
  }

  fs::path root_;
  fs::path data_;
  FixedClock clock_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<BackupLog> log_;
};

TEST_F(BackupLogTest, RunWritesJournalResultLinesAndTrailer) {
  clock_.Push(kStart);  // journal
  clock_.Push(kStart);  // result log header
  clock_.Push(kEnd);    // trailer
  // Before any run the key does not exist, so the flag reads as -1.
  EXPECT_EQ(InProgress(), -1);

  ASSERT_TRUE(log_->StartRun());
  EXPECT_TRUE(fs::is_directory(data_ / "log"));
  EXPECT_EQ(InProgress(), 1);
  // The empty key is the run's own log, "korback_.log".
  log_->BeginKey(L"");
  // A drive-letter destination gives the empty key, so all three lines go into the log that
  // BeginKey opened.
  const std::wstring destination = L"E:\\Korvex backup\\PC1\\C\\Data";
  EXPECT_TRUE(log_->LogResult(L"C:\\Data\\locked.doc",
                              ResultCode::kAccessDenied, destination));
  EXPECT_TRUE(log_->LogResult(L"C:\\Data\\a.txt", ResultCode::kCopyFailed,
                              destination));
  EXPECT_TRUE(log_->LogResult(L"C:\\Data\\b.txt", ResultCode::kRotateFailed,
                              destination));
  EXPECT_EQ(InProgress(), 1);
  EXPECT_TRUE(log_->FinishRun());
  EXPECT_EQ(InProgress(), 0);
  EXPECT_FALSE(log_->has_open_key_log());
  EXPECT_THAT(log_->completion_list(), ::testing::IsEmpty());

  EXPECT_EQ(Contents("korback.log"), kMark + HeaderBytes(kStart));
  // kCopyFailed and kRotateFailed have no text of their own and are expected as "Internal Error"
  // with the code in decimal.
  EXPECT_EQ(Contents("korback_.log"),
            kMark + HeaderBytes(kStart) +
                Utf16(L"C:\\Data\\locked.doc\t\tAccess denied\r\n"
                      L"C:\\Data\\a.txt\t\tInternal Error 2\r\n"
                      L"C:\\Data\\b.txt\t\tInternal Error 8211\r\n") +
                TrailerBytes(kEnd));
}

TEST_F(BackupLogTest, SecondRunAppendsWithoutSecondByteOrderMark) {
  // This one time serves every clock read of both runs.
  clock_.Push(kStart);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(log_->StartRun());
    log_->BeginKey(L"");
    log_->FinishRun();
  }
  const std::string one_run = HeaderBytes(kStart) + TrailerBytes(kStart);
  // The journal gets one mark and one header per run; the second open finds a non-empty file and
  // skips the mark.
  EXPECT_EQ(Contents("korback.log"),
            kMark + HeaderBytes(kStart) + HeaderBytes(kStart));
  EXPECT_EQ(Contents("korback_.log"), kMark + one_run + one_run);
}

TEST_F(BackupLogTest, CancelGoesToTheDriveLettersLog) {
  clock_.Push(kStart);
  clock_.Push(kStart);
  clock_.Push(kStart);  // header of the drive letter's log
  clock_.Push(kEnd);
  ASSERT_TRUE(log_->StartRun());
  log_->BeginKey(L"");
  // The cancel switches the open log to "korback_E.log" without queueing "E", so only the empty
  // key gets a trailer.
  log_->LogCancel(L"E");
  EXPECT_THAT(log_->completion_list(), ::testing::ElementsAre(L""));
  log_->FinishRun();

  EXPECT_EQ(Contents("korback_E.log"),
            kMark + HeaderBytes(kStart) + Utf16(L"\t\tBackup canceled\r\n"));
  // The run's log is reopened only by FinishRun, which uses OpenLogFile directly, so the trailer
  // follows the first header with no second header.
  EXPECT_EQ(Contents("korback_.log"),
            kMark + HeaderBytes(kStart) + TrailerBytes(kEnd));
}

TEST_F(BackupLogTest, CancelWithoutDriveWritesNothing) {
  clock_.Push(kStart);
  ASSERT_TRUE(log_->StartRun());
  // An empty drive returns before any open, and nothing in this run opened the empty key, so its
  // file is never created.
  log_->LogCancel(L"");
  log_->FinishRun();
  EXPECT_FALSE(Exists("korback_.log"));
}

TEST_F(BackupLogTest, ShareDestinationLogsUnderShareAndRunKeepsItsTrailer) {
  clock_.Push(kStart);
  ASSERT_TRUE(log_->StartRun());
  log_->BeginKey(L"");
  // "\\nas\backups\PC1" gives the key "backups", which moves the open log away from the run's own
  // log.
  log_->LogResult(L"C:\\a", ResultCode::kDiskFull, L"\\\\nas\\backups\\PC1");
  // Switching back reopens "korback_.log" through OpenKeyLog, which writes a second header before
  // the line.
  log_->LogResult(L"C:\\b", ResultCode::kAccessDenied, L"E:\\Korvex backup");
  log_->FinishRun();

  EXPECT_EQ(Contents("korback_backups.log"),
            kMark + HeaderBytes(kStart) + Utf16(L"C:\\a\t\tDisk Full\r\n"));
  // Back on the run's own log: a second header, and the trailer at the end.
  EXPECT_EQ(Contents("korback_.log"),
            kMark + HeaderBytes(kStart) + HeaderBytes(kStart) +
                Utf16(L"C:\\b\t\tAccess denied\r\n") + TrailerBytes(kStart));
}

TEST_F(BackupLogTest, CleanPassLogStaysOpenIntoTheNextRun) {
  clock_.Push(kStart);
  // Outside a run nothing creates "log", and OpenLogFile refuses a missing folder, so the test
  // creates it.
  fs::create_directories(data_ / "log");  // left by earlier runs
  // A clean pass reports outside a run: the log opens with a header.
  log_->LogResult(L"C:\\x", ResultCode::kDeleteFailed, L"E:\\Korvex backup");
  EXPECT_TRUE(log_->has_open_key_log());
  ASSERT_TRUE(log_->StartRun());
  log_->BeginKey(L"");  // finds it open: no second header
  // The trailer uses kStart as well, the only time pushed.
  log_->FinishRun();
  EXPECT_EQ(Contents("korback_.log"),
            kMark + HeaderBytes(kStart) +
                Utf16(L"C:\\x\t\tError ( could not delete file on destination "
                      L"or access denied )\r\n") +
                TrailerBytes(kStart));
}

TEST_F(BackupLogTest, RunLinesNeverLandInACleanPassShareLog) {
  clock_.Push(kStart);
  fs::create_directories(data_ / "log");
  // The clean pass leaves "korback_share.log" open under the key "share".
  log_->LogResult(L"C:\\x", ResultCode::kAccessDenied, L"\\\\nas\\share");
  ASSERT_TRUE(log_->StartRun());
  // The empty key differs from "share", so the share log is closed and the run's own log is
  // opened; the run's line below cannot reach the share log.
  log_->BeginKey(L"");
  log_->LogResult(L"C:\\y", ResultCode::kAccessDenied, L"E:\\Korvex backup");
  log_->FinishRun();
  EXPECT_EQ(Contents("korback_share.log"),
            kMark + HeaderBytes(kStart) + Utf16(L"C:\\x\t\tAccess denied\r\n"));
  EXPECT_EQ(Contents("korback_.log"), kMark + HeaderBytes(kStart) +
                                          Utf16(L"C:\\y\t\tAccess denied\r\n") +
                                          TrailerBytes(kStart));
}

TEST_F(BackupLogTest, PlantedSymlinkAtALogPathIsRefused) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_directories(data_ / "log");
  // Both logs the run would open are links to the same outside file, while the folder itself is a
  // real one.
  fs::create_symlink(victim, data_ / "log" / "korback.log");
  fs::create_symlink(victim, data_ / "log" / "korback_.log");

  // The journal open is refused, so StartRun reports false; the flag is still raised and later
  // lowered, as checked at the end.
  EXPECT_FALSE(log_->StartRun());
  log_->BeginKey(L"");
  EXPECT_FALSE(log_->has_open_key_log());
  log_->LogResult(L"C:\\a", ResultCode::kAccessDenied, L"E:\\b");
  log_->FinishRun();
  std::ifstream in(victim);
  // The outside file keeps its content, so no link was followed for writing.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_EQ(InProgress(), 0);
}

TEST_F(BackupLogTest, LogFolderThatIsASymlinkIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Here the folder "log" itself is the link, which LogFolderIsSafe refuses before any file is
  // opened.
  fs::create_directory_symlink(elsewhere, data_ / "log");

  EXPECT_FALSE(log_->StartRun());
  log_->BeginKey(L"");
  log_->LogCancel(L"E");
  log_->FinishRun();
  // Neither the journal nor the drive letter's log was created through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(BackupLogTest, MissingDataFolderLosesLinesQuietly) {
  // With the data folder gone, StartRun cannot create "log" beneath it, so every open fails at the
  // folder check.
  fs::remove_all(data_);
  EXPECT_FALSE(log_->StartRun());
  log_->BeginKey(L"");
  log_->LogResult(L"C:\\a", ResultCode::kAccessDenied, L"E:\\b");
  // FinishRun reports true even though no trailer could be written.
  EXPECT_TRUE(log_->FinishRun());
  EXPECT_FALSE(fs::exists(data_));
  // The flag lives in the settings store and not in the data folder, so it is still raised and
  // lowered.
  EXPECT_EQ(InProgress(), 0);
}

TEST(ResultMessageTest, EveryCodeHasItsText) {
  struct Case {
    uint32_t code;
    const wchar_t* message;
  };
  // Codes without a text of their own are expected as "Internal Error" with the code as a signed
  // decimal: 0x2013 gives 8211 and 0xFFFFFFFF gives -1.
  const Case cases[] = {
      {1, L"Backup canceled"},
      {0x1001, L"Source or destination file invalid"},
      {0x1002, L"Access denied"},
      {0x1003,
       L"Not Supported/File skipped (backup of system,hidden,encripted,or "
       L"compressed files is not supported)"},
      {0x1004, L"Directory does not exist, or path is invalid"},
      {0x1005,
       L"Not Supported/Folder skipped ( backup of Windows System Directory "
       L"is not supported)"},
      {0x2001, L"Source or destination file invalid"},
      {0x2002, L"Destination is not accessible"},
      {0x2003, L"Disk Full"},
      {0x2010, L"Error getting free space"},
      {0x2011, L"Error ( file name collision )"},
      {0x2012,
       L"Error ( could not create directory on destination or access denied "
       L")"},
      {0x2014,
       L"Error ( could not delete file on destination or access denied )"},
      {0, L"Internal Error 0"},
      {2, L"Internal Error 2"},
      {0x2013, L"Internal Error 8211"},
      {0xFFFFFFFF, L"Internal Error -1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultMessage(static_cast<ResultCode>(c.code)), c.message)
        << "code " << c.code;
  }
}

TEST(FormatLogDateTest, EnglishNamesAndTwoDigitFields) {
  EXPECT_EQ(FormatLogDate(kStart), L"Monday, January 08, 2007, at 09:05");
  EXPECT_EQ(FormatLogDate(kEnd), L"Friday, December 21, 2012, at 23:59");
  // A leap day at midnight, where an hour and a minute of 0 are padded to "00".
  EXPECT_EQ(FormatLogDate({2024, 2, 29, 4, 0, 0, 0}),
            L"Thursday, February 29, 2024, at 00:00");
}

TEST(LogKeyOfDestinationTest, ShareNameOfUncPathsOnly) {
  struct Case {
    const wchar_t* destination;
    const wchar_t* key;
  };
  // "\\server\" leaves an empty share and so an empty key; three leading backslashes mean there is
  // no server name; in "\\srv\a/../../x\y" the share is "a/../../x", and its slashes are dropped.
  const Case cases[] = {
      {L"E:\\Korvex backup\\PC1", L""},
      {L"\\\\server\\share\\Korvex backup", L"share"},
      {L"\\\\server\\share", L"share"},
      {L"\\\\server\\", L""},
      {L"\\\\server", L""},
      {L"\\\\\\share\\x", L""},
      {L"\\\\srv\\a/../../x\\y", L"a....x"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogKeyOfDestination(c.destination), c.key) << c.destination;
  }
}

}  // namespace
}  // namespace korvex
