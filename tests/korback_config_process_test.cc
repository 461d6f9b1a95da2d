// korback as a person configures backups with it: the backup set written
// with "set add" from a Linux path and a drive's serial number or letter,
// the history maximum with "keep", the schedule with "schedule"; then the
// service backs up to the layout it keeps history in. Lines written by
// hand the Linux way are explained, never silently backed up nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_processes.h"
#include "platform/text.h"
#include "tests/backup_service_fixture.h"

namespace korvex::process_test {
namespace {

class KorbackConfigTest : public BackupServiceTest {
 protected:
  void SetUp() override {
    BackupServiceTest::SetUp();
    computer_ = posix::NewHostProcesses()->ComputerName();
    ASSERT_FALSE(computer_.empty());
  }

  void AttachDrive() {
    Outcome attached =
        Run("kvxsim", {L"attach", L"--serial", DecodeUtf8(kSerial),
                       L"--product", L"Tapstone III", L"--volume", L"E:NTFS"});
    ASSERT_EQ(attached.exit_code, 0u) << attached.errors;
  }

  // Where the service keeps a host folder on the drive at a level.
  fs::path OnDrive(const fs::path& folder, int level = 1) const {
    fs::path root = Drive() / "Korvex backup" / EncodeUtf8(computer_);
    if (level >= 2) root = root / "History" / ("Level" + std::to_string(level));
    return root / "Z" / folder.relative_path();
  }

  static void Put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  std::string ResultLog() const {
    return ReadUtf16File(DataFolder() / "log/korback_.log");
  }

  std::wstring computer_;
};

// "set add" with a Linux path and a serial number, and with a letter; the
// history maximum from "keep"; three backups with a change before each:
// the current copy and the older version where the service keeps them,
// and no run fails.
TEST_F(KorbackConfigTest, SetAddKeepAndBackupsKeepTheOlderVersion) {
  Register();
  AttachDrive();
  const fs::path letters = root_ / "letters";
  Put(source() / "a.txt", "v1");
  Put(letters / "b.txt", "b");

  Outcome added =
      Run("korback", {L"set", L"add", Wide(source()), DecodeUtf8(kSerial)});
  ASSERT_EQ(added.exit_code, 0u) << added.errors;
  added = Run("korback", {L"set", L"add", Wide(letters), L"E:"});
  ASSERT_EQ(added.exit_code, 0u) << added.errors;
  Outcome kept = Run("korback", {L"keep", L"2"});
  ASSERT_EQ(kept.exit_code, 0u) << kept.errors;
  EXPECT_NE(kept.output.find("Drive E: keeps 2 levels"), std::string::npos)
      << kept.output;

  // UTF-16LE with its mark, in the service's layout.
  const std::wstring computer_folder = L"\\Korvex backup\\" + computer_;
  EXPECT_EQ(ReadFile(DataFolder() / "KorBackConfig.txt"),
            "\xFF\xFE" +
                EncodeUtf16Le(
                    WindowsPath(source()) + L"\t" + DecodeUtf8(kSerial) +
                    computer_folder + L"\\Z" + WindowsPath(source()).substr(2) +
                    L"\r\n" + WindowsPath(letters) + L"\tE:" + computer_folder +
                    L"\\Z" + WindowsPath(letters).substr(2) + L"\r\n"));
  Outcome listed = Run("korback", {L"set"});
  EXPECT_NE(listed.output.find("2 lines: 2 ok, 0 skipped."), std::string::npos)
      << listed.output;

  // Each version longer than the last: a change within the second that
  // the service takes for the same time is told by its size.
  for (const char* version : {"v1", "v22", "v333"}) {
    Put(source() / "a.txt", version);
    Outcome backup = Run("korback", {L"backup", L"--wait"});
    ASSERT_EQ(backup.exit_code, 0u) << backup.output << backup.errors;
    EXPECT_NE(backup.output.find("Backup finished: no device failed."),
              std::string::npos)
        << backup.output;
  }
  EXPECT_EQ(ReadFile(OnDrive(source()) / "a.txt"), "v333");
  EXPECT_EQ(ReadFile(OnDrive(source(), 2) / "a.txt"), "v22");
  EXPECT_FALSE(fs::exists(OnDrive(source(), 3)));
  EXPECT_EQ(ReadFile(OnDrive(letters) / "b.txt"), "b");
  EXPECT_EQ(ResultLog().find("Internal Error"), std::string::npos)
      << ResultLog();
  EXPECT_EQ(LastStatus(), 0u);
}

// Input that cannot back up is refused with what to write instead, and
// the backup set stays byte for byte.
TEST_F(KorbackConfigTest, RefusedSetAddLeavesTheBackupSetAsItWas) {
  AttachDrive();
  ASSERT_EQ(Run("korback", {L"set", L"add", Wide(source()), L"E:"}).exit_code,
            0u);
  const std::string before = ReadFile(DataFolder() / "KorBackConfig.txt");
  struct Case {
    std::vector<std::wstring> arguments;
    std::string says;
  };
  const Case cases[] = {
      {{L"set", L"add", Wide(root_ / "missing"), L"E:"}, "does not exist"},
      {{L"set", L"add", L"source", L"E:"},
       "is not a full path: give the whole path, such as "
       "/home/ann/Documents"},
      {{L"set", L"add", Wide(source()), L"KXNONE"},
       "no attached drive with an NTFS volume has the serial number "
       "\"KXNONE\""},
      {{L"set", L"add", Wide(source()), L"Q:"}, "the drive Q: is not there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Outcome refused = Run("korback", c.arguments);
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_NE(refused.errors.find(c.says), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("Nothing was changed."), std::string::npos);
    EXPECT_EQ(ReadFile(DataFolder() / "KorBackConfig.txt"), before);
  }
}

// A backup set written by hand in UTF-8: a line whose destination is only
// the serial number, and one with a Linux path. "set" says what is wrong
// with each and what to write; the backup names the serial-only
// destination once, writes nothing to the drive, lists both lines as
// skipped and fails.
TEST_F(KorbackConfigTest, HandWrittenLinesThatCannotBackUpAreExplained) {
  Register();
  AttachDrive();
  Put(source() / "a.txt", "v1");
  WriteDataFile("KorBackConfig.txt",
                EncodeUtf8(WindowsPath(source()) + L"\t" + DecodeUtf8(kSerial) +
                           L"\n" + Wide(source()) + L"\t" +
                           DecodeUtf8(kSerial) + L"\\Korvex backup\n"));
  Outcome listed = Run("korback", {L"set"});
  ASSERT_EQ(listed.exit_code, 0u);
  EXPECT_NE(listed.output.find("only the serial number \"KXSVC1\", which the "
                               "service reads as \"E:KXSVC1\""),
            std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("write instead: KXSVC1\\Korvex backup\\" +
                               EncodeUtf8(computer_) + "\\Z" +
                               EncodeUtf8(WindowsPath(source()).substr(2))),
            std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("is a Linux path; the service reads Windows "
                               "paths\n     write instead: " +
                               EncodeUtf8(WindowsPath(source()))),
            std::string::npos)
      << listed.output;

  for (int run = 0; run < 2; ++run) {
    Put(source() / "a.txt", std::string(run + 3, 'v'));
    Outcome backup = Run("korback", {L"backup", L"--wait"});
    EXPECT_EQ(backup.exit_code, 1u) << backup.output << backup.errors;
    EXPECT_NE(backup.output.find("Skipped lines of the backup set"),
              std::string::npos)
        << backup.output;
    EXPECT_NE(backup.output.find("Nothing was backed up: every line of the "
                                 "backup set was skipped."),
              std::string::npos)
        << backup.output;
  }
  const std::string log = ResultLog();
  EXPECT_NE(log.find("E:KXSVC1\t\tSource or destination file invalid"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Internal Error"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(Drive()));
}

// A backup set that a Linux editor wrote in UTF-8, naming a folder with a
// letter beyond ASCII: the folder is backed up under its own name.
TEST_F(KorbackConfigTest, Utf8BackupSetWrittenByHandBacksUpItsFolder) {
  Register();
  AttachDrive();
  const fs::path juergen = root_ / "J\xC3\xBCrgen";
  Put(juergen / "brief.txt",
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  const std::wstring source = WindowsPath(juergen);
  WriteDataFile(
      "KorBackConfig.txt",
      EncodeUtf8(source + L"\t" + DecodeUtf8(kSerial) + L"\\Korvex backup\\" +
                 computer_ + L"\\Z" + source.substr(2) + L"\n"));
  Outcome backup = Run("korback", {L"backup", L"--wait"});
  EXPECT_EQ(backup.exit_code, 0u) << backup.output << backup.errors;
  EXPECT_EQ(ReadFile(OnDrive(juergen) / "brief.txt"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
}

// FILETIME units of a local time, as "nextBackup.txt" holds it.
int64_t LocalCount(std::chrono::year_month_day date, int hour, int minute) {
  using namespace std::chrono;
  const auto since_1601 = sys_days(date) - sys_days(year(1601) / 1 / 1) +
                          hours(hour) + minutes(minute);
  return duration_cast<std::chrono::seconds>(since_1601).count() * 10000000;
}

// The service's clock starts in the scheduled minute: "schedule daily"
// makes it back up at once and arm the next day; "schedule off" disarms
// it, and "nextBackup.txt" then holds 0.
TEST_F(KorbackConfigTest, ScheduleDailyRunsAndOffStops) {
  Register();
  AttachDrive();
  Put(source() / "a.txt", "scheduled");
  ASSERT_EQ(
      Run("korback", {L"set", L"add", Wide(source()), DecodeUtf8(kSerial)})
          .exit_code,
      0u);
  std::unique_ptr<Process> service;
  ASSERT_EQ(
      processes_->Start(
          {.program = Wide(fs::path(KORVEX_BIN_DIR) / "KorBackServiceInt"),
           .environment = {{L"KORVEX_TEST_LOCAL_TIME", L"2007-01-08 22:00:50"}},
           .output_file = Wide(root_ / "output/service.out"),
           .error_file = Wide(root_ / "output/service.err")},
          &service),
      kErrorSuccess);
  ASSERT_TRUE(
      WaitUntil([&] { return bus_->OwnerProcess(kBusName).has_value(); }));
  EXPECT_EQ(RunsStarted(), 0u);

  Outcome scheduled = Run("korback", {L"schedule", L"daily", L"22:00"});
  ASSERT_EQ(scheduled.exit_code, 0u) << scheduled.errors;
  EXPECT_NE(scheduled.output.find("Scheduled backups: every day at 22:00"),
            std::string::npos)
      << scheduled.output;
  EXPECT_TRUE(
      WaitUntil([&] { return fs::exists(OnDrive(source()) / "a.txt"); }));
  const fs::path next = DataFolder() / "nextBackup.txt";
  using std::chrono::January;
  using std::chrono::year;
  const int64_t tomorrow = LocalCount(year(2007) / January / 9, 22, 0);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string text = ReadUtf16File(next);
    return !text.empty() && std::stoll(text) >= tomorrow &&
           std::stoll(text) < tomorrow + int64_t{60} * 10000000;
  })) << ReadUtf16File(next);

  Outcome off = Run("korback", {L"schedule", L"off"});
  ASSERT_EQ(off.exit_code, 0u) << off.errors;
  EXPECT_TRUE(WaitUntil([&] { return ReadUtf16File(next) == "0\r\n"; }))
      << ReadUtf16File(next);
  Outcome shown = Run("korback", {L"schedule"});
  EXPECT_NE(shown.output.find("Scheduled backups: off\nNext backup:       "
                              "none scheduled"),
            std::string::npos)
      << shown.output;
  EXPECT_EQ(RunsStarted(), 1u);
}

}  // namespace
}  // namespace korvex::process_test
