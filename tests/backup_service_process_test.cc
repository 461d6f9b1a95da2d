// KorBackServiceInt as its clients meet it: registered into a private
// message bus, started by the first call, driven through `korback`, and
// judged by what it leaves behind: registry values, the files on the
// simulated drive, its run journal and the schedule file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tests/backup_service_fixture.h"

namespace korvex::process_test {
namespace {

// The keys of HKEY_CLASSES_ROOT, as korreg exports them.
std::vector<std::string> ClassKeys(const std::string& export_text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < export_text.size()) {
    size_t end = export_text.find('\n', start);
    if (end == std::string::npos) end = export_text.size();
    std::string line = export_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[') {
      keys.push_back(line.substr(1, line.size() - 2));
    }
    start = end + 1;
  }
  return keys;
}

TEST_F(BackupServiceTest, RegistrationWritesAndRemovesExactlyItsEntries) {
  const std::string app_id = "{F6AA0921-AC9F-4B51-BD3F-980BD45510B8}";
  const std::string class_id = "{49C72791-5039-4859-ACBF-A5C8819C4987}";
  const std::string classes = "HKEY_CLASSES_ROOT\\";
  const std::vector<std::string> registered = {
      "HKEY_CLASSES_ROOT",
      classes + "AppID",
      classes + "AppID\\KorBackServiceInt.EXE",
      classes + "AppID\\" + app_id,
      classes + "CLSID",
      classes + "CLSID\\" + class_id,
      classes + "CLSID\\" + class_id + "\\LocalServer32",
      classes + "CLSID\\" + class_id + "\\ProgID",
      classes + "CLSID\\" + class_id + "\\Programmable",
      classes + "CLSID\\" + class_id + "\\TypeLib",
      classes + "CLSID\\" + class_id + "\\VersionIndependentProgID",
      classes + "KorBackServiceInt.KorBackI",
      classes + "KorBackServiceInt.KorBackI\\CLSID",
      classes + "KorBackServiceInt.KorBackI\\CurVer",
      classes + "KorBackServiceInt.KorBackI.1",
      classes + "KorBackServiceInt.KorBackI.1\\CLSID",
  };
  const fs::path activation =
      root_ / "bus/services/com.korvex.KorBackServiceInt.service";
  const fs::path unit = root_ / "bus/units/KorBackServiceInt.service";
  const std::wstring app_key = L"AppID\\" + DecodeUtf8(app_id);
  std::wstring local_service;

  Register(L"-Service");
  EXPECT_EQ(ClassKeys(Run("korreg", {L"export", L"HKCR"}).output), registered);
  EXPECT_EQ(settings_->ReadString(RegistryHive::kClassesRoot, app_key,
                                  L"LocalService", &local_service),
            kErrorSuccess);
  EXPECT_EQ(local_service, L"KorBackServiceInt");
  const std::string program =
      (fs::path(KORVEX_BIN_DIR) / "KorBackServiceInt").string();
  // The program is started without a switch: "-Service" would register
  // it again instead of running it.
  EXPECT_NE(ReadFile(activation).find("Exec=" + program + "\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(unit).find("ExecStart=" + program + "\n"),
            std::string::npos);
  EXPECT_TRUE(
      fs::exists(root_ / "bus/policy/com.korvex.KorBackServiceInt.conf"));

  // A plain registration drops the service entry and its values.
  Register(L"/regserver");
  EXPECT_EQ(ClassKeys(Run("korreg", {L"export", L"HKCR"}).output), registered);
  EXPECT_EQ(settings_->ReadString(RegistryHive::kClassesRoot, app_key,
                                  L"LocalService", &local_service),
            kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_TRUE(fs::exists(activation));

  Register(L"-UnregServer");
  EXPECT_EQ(ClassKeys(Run("korreg", {L"export", L"HKCR"}).output),
            (std::vector<std::string>{"HKEY_CLASSES_ROOT", classes + "AppID",
                                      classes + "CLSID"}));
  EXPECT_FALSE(fs::exists(activation));
}

// A switch must run to the end of the line: with a word after it the
// program does not register, it runs, and without a registration it
// ends with the settings store's error.
TEST_F(BackupServiceTest, SwitchFollowedByAWordRegistersNothing) {
  Outcome outcome = Run("KorBackServiceInt", {L"-RegServer", L"now"});
  EXPECT_EQ(outcome.exit_code, 2u);
  EXPECT_FALSE(
      fs::exists(root_ / "bus/services/com.korvex.KorBackServiceInt.service"));
}

// The first call starts the service; every text is answered with success
// and does what it asks: a backup for anything that is no keyword, and
// nothing for a clean or settings command that names no destination.
TEST_F(BackupServiceTest, EveryCommandSucceedsAndTheFirstStartsTheService) {
  Register();
  AttachDriveWithBackupSet();
  std::ofstream(source() / "a.txt") << "first";
  EXPECT_FALSE(bus_->OwnerProcess(kBusName));

  Command(L"");
  ASSERT_TRUE(bus_->OwnerProcess(kBusName));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Backup() / "a.txt"); }));
  ASSERT_TRUE(WaitUntil([&] { return LastStatus() == 0u; }));

  for (const std::wstring text :
       {L"reschedule", L"cancel", L"Cancel", L"clean E", L"settings",
        L"settings force_change", L"clean ", L"\x01junk"}) {
    SCOPED_TRACE(EncodeUtf8(text));
    Command(text);
  }
  // "Cancel" and "\x01junk" are backups (the first of them ended at once by
  // the pending "cancel"); "reschedule" and the destination-less requests
  // start nothing.
  EXPECT_TRUE(WaitUntil([&] { return RunsStarted() == 3; }))
      << RunsStarted() << " runs";
  EXPECT_TRUE(WaitUntil([&] { return !BackupInProgress(); }));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(RunsStarted(), 3u);
  EXPECT_TRUE(bus_->OwnerProcess(kBusName));
}

// Settings and clean commands reach the backup on the drive: history
// levels above the maximum go (all of them with clean_all), and the clean
// pass removes the backup of a file deleted from the computer.
TEST_F(BackupServiceTest, SettingsAndCleanWorkOnTheNamedDestination) {
  Register();
  AttachDriveWithBackupSet();
  std::ofstream(source() / "kept.txt") << "kept";
  std::ofstream(source() / "gone.txt") << "gone";
  Command(L"");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Backup() / "gone.txt"); }));
  ASSERT_TRUE(WaitUntil([&] { return LastStatus() == 0u; }));
  for (int level = 2; level <= 7; ++level) {
    fs::create_directories(BackupRoot() / "History" /
                           ("Level" + std::to_string(level)) / "Z");
  }
  const std::wstring destination = L"E:\\Korvex backup\\PC1";

  Command(L"settings force_change " + destination);
  EXPECT_TRUE(WaitUntil(
      [&] { return !fs::exists(BackupRoot() / "History" / "Level6"); }));
  EXPECT_TRUE(fs::exists(BackupRoot() / "History" / "Level5"));

  Command(L"settings clean_all " + destination);
  EXPECT_TRUE(WaitUntil(
      [&] { return !fs::exists(BackupRoot() / "History" / "Level2"); }));

  fs::remove(source() / "gone.txt");
  Command(L"clean " + destination);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Backup() / "gone.txt"); }));
  EXPECT_TRUE(fs::exists(Backup() / "kept.txt"));
}

// Backup requests that come while a backup runs are remembered as one.
TEST_F(BackupServiceTest, TwoRequestsDuringABackupGiveOneMoreBackup) {
  Register();
  AttachDriveWithBackupSet();
  MakeLargeSourceFile();
  Command(L"");
  ASSERT_TRUE(WaitUntil([&] { return BackupInProgress(); }));
  Command(L"");
  Command(L"");
  if (!BackupInProgress() && RunsStarted() == 1) {
    GTEST_SKIP() << "the first backup ended before the requests came";
  }
  ASSERT_TRUE(WaitUntil([&] { return RunsStarted() == 2; }, seconds(120)));
  ASSERT_TRUE(WaitUntil([&] { return !BackupInProgress(); }, seconds(120)));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(RunsStarted(), 2u);
  EXPECT_EQ(LastStatus(), 0u);
}

// A stop during a backup cancels it, and the process ends with 0.
TEST_F(BackupServiceTest, StopDuringABackupCancelsItAndEndsWithZero) {
  Register();
  AttachDriveWithBackupSet();
  MakeLargeSourceFile();
  std::unique_ptr<Process> service;
  ASSERT_EQ(
      processes_->Start(
          {.program = Wide(fs::path(KORVEX_BIN_DIR) / "KorBackServiceInt"),
           .output_file = Wide(root_ / "output/service.out"),
           .error_file = Wide(root_ / "output/service.err")},
          &service),
      kErrorSuccess);
  ASSERT_TRUE(
      WaitUntil([&] { return bus_->OwnerProcess(kBusName).has_value(); }));
  Command(L"");
  ASSERT_TRUE(WaitUntil([&] { return BackupInProgress(); }));
  const auto stop = steady_clock::now();
  ASSERT_EQ(processes_->Terminate(service->Id(), 0), kErrorSuccess);
  uint32_t exit_code = 1;
  ASSERT_EQ(service->Wait(kProgramTimeoutMs, &exit_code), kErrorSuccess);
  EXPECT_LT(steady_clock::now() - stop, seconds(20));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_FALSE(BackupInProgress());
  EXPECT_EQ(LastStatus(), 1u);
  EXPECT_NE(
      ReadUtf16File(DataFolder() / "log/korback_E.log").find("Backup canceled"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(Backup() / "large.bin"));
  const std::string output = ReadFile(root_ / "output/service.out");
  EXPECT_NE(output.find("Service started\n"), std::string::npos);
}

// FILETIME units of the local time `hour`:`minute` on `date`, as
// "nextBackup.txt" holds it.
int64_t LocalCount(std::chrono::year_month_day date, int hour, int minute) {
  using namespace std::chrono;
  const auto since_1601 = sys_days(date) - sys_days(year(1601) / 1 / 1) +
                          hours(hour) + minutes(minute);
  return duration_cast<seconds>(since_1601).count() * 10000000;
}

// A backup scheduled for the current minute starts at once; once that
// minute has passed, "nextBackup.txt" holds the next day's time. The
// service's clock starts two seconds before the end of the scheduled
// minute, so the test neither waits for a real minute nor depends on
// where one ends.
TEST_F(BackupServiceTest, ScheduledBackupFiresAndTheNextTimeMovesOn) {
  Register();
  AttachDriveWithBackupSet();
  std::ofstream(source() / "a.txt") << "scheduled";
  WriteDataFile("schedConfig.txt", "on\r\n0\r\n22\r\n127\r\n");
  std::unique_ptr<Process> service;
  ASSERT_EQ(
      processes_->Start(
          {.program = Wide(fs::path(KORVEX_BIN_DIR) / "KorBackServiceInt"),
           .environment = {{L"KORVEX_TEST_LOCAL_TIME", L"2007-01-08 22:00:58"}},
           .output_file = Wide(root_ / "output/service.out"),
           .error_file = Wide(root_ / "output/service.err")},
          &service),
      kErrorSuccess);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(Backup() / "a.txt"); }));
  const fs::path next = DataFolder() / "nextBackup.txt";
  using std::chrono::January;
  using std::chrono::year;
  // Tuesday's 22:00, with the seconds the minute passed at.
  const int64_t tomorrow = LocalCount(year(2007) / January / 9, 22, 0);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string text = ReadUtf16File(next);
    if (text.empty()) return false;
    const int64_t time = std::stoll(text);
    return time >= tomorrow && time < tomorrow + int64_t{60} * 10000000;
  })) << ReadUtf16File(next);
  EXPECT_EQ(RunsStarted(), 1u);
}

// korback follows the run its own request started, also when the done
// flag of an earlier run is still set, and says when a device failed.
TEST_F(BackupServiceTest, KorbackWaitsForItsOwnRunAndReportsItsOutcome) {
  Register();
  AttachDriveWithBackupSet();
  std::ofstream(source() / "a.txt") << "one";
  Outcome first = Run("korback", {L"backup", L"--wait"});
  EXPECT_EQ(first.exit_code, 0u) << first.output << first.errors;
  EXPECT_EQ(RunsStarted(), 1u);

  std::ofstream(source() / "a.txt") << "second";
  Outcome second = Run("korback", {L"backup", L"--wait"});
  EXPECT_EQ(second.exit_code, 0u) << second.output << second.errors;
  EXPECT_EQ(RunsStarted(), 2u);
  EXPECT_EQ(ReadFile(Backup() / "a.txt"), "second");

  Outcome detached = Run("kvxsim", {L"detach", DecodeUtf8(kSerial)});
  ASSERT_EQ(detached.exit_code, 0u);
  Outcome failed = Run("korback", {L"backup", L"--wait"});
  EXPECT_EQ(failed.exit_code, 1u) << failed.output << failed.errors;
  EXPECT_NE(failed.output.find(kSerial), std::string::npos) << failed.output;

  Outcome status = Run("korback", {L"status"});
  EXPECT_EQ(status.exit_code, 0u);
  EXPECT_NE(status.output.find(kSerial), std::string::npos) << status.output;
}

// A service killed during a followed backup: the client says so at once
// and fails. Until the service runs again nothing claims a backup
// runs; the next instance, started by the next call, closes the lost run
// as failed with the device it was on, and the next client follows its
// own run to its end.
TEST_F(BackupServiceTest, KilledServiceEndsTheWaitAndTheNextInstanceCloses) {
  Register();
  AttachDriveWithBackupSet();
  MakeLargeSourceFile();
  std::unique_ptr<Process> client;
  ASSERT_EQ(
      processes_->Start({.program = Wide(fs::path(KORVEX_BIN_DIR) / "korback"),
                         .parameters = L"backup --wait",
                         .output_file = Wide(root_ / "output/waiting.out"),
                         .error_file = Wide(root_ / "output/waiting.err")},
                        &client),
      kErrorSuccess);
  // The kill lands while the large file is being copied to E:.
  ASSERT_TRUE(WaitUntil([&] { return LastStatus() == 2u; }));
  const std::optional<int> service = bus_->OwnerProcess(kBusName);
  ASSERT_TRUE(service);
  ASSERT_EQ(::kill(*service, SIGKILL), 0);
  const auto killed = steady_clock::now();
  uint32_t exit_code = 0;
  ASSERT_EQ(client->Wait(kProgramTimeoutMs, &exit_code), kErrorSuccess);
  // The client hears of the end at once (about a second on a quiet
  // machine); the bound leaves room for a loaded sanitizer build.
  EXPECT_LT(steady_clock::now() - killed, seconds(5));
  EXPECT_EQ(exit_code, 4u);
  EXPECT_NE(ReadFile(root_ / "output/waiting.out")
                .find("The backup service stopped during the backup; the "
                      "backup did not finish.\n"),
            std::string::npos)
      << ReadFile(root_ / "output/waiting.out");

  ASSERT_TRUE(bus_->WaitUntilReleased(kBusName, 10000));
  EXPECT_TRUE(BackupInProgress());
  Outcome status = Run("korback", {L"status"});
  EXPECT_NE(status.output.find("Backup running: no"), std::string::npos)
      << status.output;

  fs::remove(source() / "large.bin");
  std::ofstream(source() / "a.txt") << "after";
  Command(L"reschedule");
  EXPECT_FALSE(BackupInProgress());
  EXPECT_EQ(LastStatus(), 1u);
  std::wstring failed;
  settings_->ReadString(RegistryHive::kLocalMachine, kStatusKey, L"DevName",
                        &failed);
  EXPECT_EQ(failed, L"E: " + DecodeUtf8(kSerial) + L"\n");
  EXPECT_EQ(RunCount(L"RunsStarted"), 1u);
  EXPECT_EQ(RunCount(L"RunsFinished"), 1u);

  Outcome next = Run("korback", {L"backup", L"--wait", L"--timeout", L"60"});
  EXPECT_EQ(next.exit_code, 0u) << next.output << next.errors;
  EXPECT_NE(next.output.find("Backup finished: no device failed."),
            std::string::npos)
      << next.output;
  EXPECT_EQ(ReadFile(Backup() / "a.txt"), "after");
  EXPECT_EQ(RunCount(L"RunsFinished"), 2u);
  status = Run("korback", {L"status"});
  EXPECT_NE(status.output.find("Backup running: no\n"), std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("Last backup:    succeeded"), std::string::npos)
      << status.output;
}

// A file changed before each of four runs with a maximum of three levels:
// korback versions lists the three copies, korback restore brings an older
// one back in place, and the next run keeps it as the current copy and
// moves the copy it replaced into Level2. A target with changes that no
// copy holds is left alone unless forced; the link in the source is
// counted as left out.
TEST_F(BackupServiceTest, VersionsAndRestoreAfterFourRunsWithThreeLevels) {
  Register();
  AttachDriveWithBackupSet();
  WriteDataFile("histMax.txt", "E:\t3\r\n");
  fs::create_symlink("/etc", source() / "etc-link");
  const fs::path notes = source() / "notes.txt";
  const auto an_hour_ago =
      fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int run = 1; run <= 4; ++run) {
    std::ofstream(notes) << "version " << run;
    fs::last_write_time(notes,
                        an_hour_ago - std::chrono::minutes(10 * (4 - run)));
    Outcome backup = Run("korback", {L"backup", L"--wait"});
    ASSERT_EQ(backup.exit_code, 0u) << backup.output << backup.errors;
  }
  const fs::path relative = fs::path("Z") / notes.relative_path();
  const auto level = [&](int n) {
    return BackupRoot() / "History" / ("Level" + std::to_string(n)) / relative;
  };
  EXPECT_EQ(ReadFile(BackupRoot() / relative), "version 4");
  EXPECT_EQ(ReadFile(level(2)), "version 3");
  EXPECT_EQ(ReadFile(level(3)), "version 2");
  EXPECT_FALSE(fs::exists(BackupRoot() / "History" / "Level4"));

  Outcome versions = Run("korback", {L"versions", Wide(notes)});
  EXPECT_EQ(versions.exit_code, 0u) << versions.errors;
  for (const char* row : {"\n      1  ", "\n      2  ", "\n      3  "}) {
    EXPECT_NE(versions.output.find(row), std::string::npos) << versions.output;
  }
  EXPECT_EQ(versions.output.find("\n      4  "), std::string::npos);

  Outcome restore = Run("korback", {L"restore", Wide(notes), L"--level", L"3"});
  EXPECT_EQ(restore.exit_code, 0u) << restore.output << restore.errors;
  EXPECT_EQ(ReadFile(notes), "version 2");
  Outcome backup = Run("korback", {L"backup", L"--wait"});
  ASSERT_EQ(backup.exit_code, 0u) << backup.output << backup.errors;
  EXPECT_EQ(ReadFile(BackupRoot() / relative), "version 2");
  EXPECT_EQ(ReadFile(level(2)), "version 4");
  EXPECT_EQ(ReadFile(level(3)), "version 3");
  EXPECT_NE(backup.output.find("Links left out: 1 symbolic link"),
            std::string::npos)
      << backup.output;

  std::ofstream(notes) << "not backed up yet";
  restore = Run("korback", {L"restore", Wide(notes), L"--level", L"2"});
  EXPECT_EQ(restore.exit_code, 1u) << restore.output << restore.errors;
  EXPECT_NE(restore.output.find(notes.string()), std::string::npos);
  EXPECT_EQ(ReadFile(notes), "not backed up yet");
  restore =
      Run("korback", {L"restore", Wide(notes), L"--level", L"2", L"--force"});
  EXPECT_EQ(restore.exit_code, 0u) << restore.output << restore.errors;
  EXPECT_EQ(ReadFile(notes), "version 4");
}

// A device that failed: korback status names it, the log lines that say
// why and where the log is, and korback log prints the run's log as UTF-8.
TEST_F(BackupServiceTest, StatusSaysWhyADeviceFailed) {
  Register();
  AttachDriveWithBackupSet();
  const fs::path missing = root_ / "missing";
  std::ofstream(DataFolder() / "KorBackConfig.txt", std::ios::app)
      << EncodeUtf8(WindowsPath(missing)) << "\t" << kSerial
      << "\\Korvex backup\\PC1\\Z" << EncodeUtf8(WindowsPath(missing).substr(2))
      << "\r\n";
  std::ofstream(source() / "a.txt") << "a";
  Outcome backup = Run("korback", {L"backup", L"--wait"});
  EXPECT_EQ(backup.exit_code, 1u) << backup.output << backup.errors;

  Outcome status = Run("korback", {L"status"});
  const std::string log = (DataFolder() / "log/korback_.log").string();
  EXPECT_NE(
      status.output.find(std::string("Failing devices:\n  E: ") + kSerial +
                         "\n    Directory does not exist, or path is "
                         "invalid: " +
                         missing.string() + "\n    log: " + log + "\n"),
      std::string::npos)
      << status.output;

  Outcome printed = Run("korback", {L"log"});
  EXPECT_EQ(printed.exit_code, 0u);
  EXPECT_NE(printed.output.find(EncodeUtf8(WindowsPath(missing)) +
                                "\t\tDirectory does not exist, or path is "
                                "invalid\n"),
            std::string::npos)
      << printed.output;
  EXPECT_EQ(printed.output.find('\r'), std::string::npos);
}

// -Service makes the unit start with the system; korback status tells
// whether the schedule will be kept, before and after the service is
// removed.
TEST_F(BackupServiceTest, TheServiceStartsWithTheSystemAndStatusChecksIt) {
  Register(L"-Service");
  const fs::path unit = root_ / "bus/units/KorBackServiceInt.service";
  const fs::path wants =
      root_ / "bus/units/multi-user.target.wants/KorBackServiceInt.service";
  EXPECT_NE(ReadFile(unit).find("\n[Install]\nWantedBy=multi-user.target\n"),
            std::string::npos)
      << ReadFile(unit);
  EXPECT_TRUE(fs::is_symlink(wants));
  EXPECT_EQ(fs::read_symlink(wants), unit);

  // A backup due long ago that never ran.
  WriteDataFile("schedConfig.txt", "on\r\n0\r\n22\r\n127\r\n");
  WriteDataFile("nextBackup.txt", "128000000000000000\r\n");
  Outcome status = Run("korback", {L"status"});
  EXPECT_NE(status.output.find("Service:        not running; enabled, it "
                               "starts with the system\n"),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("did not run"), std::string::npos)
      << status.output;

  Register(L"-UnregServer");
  EXPECT_FALSE(fs::exists(wants) || fs::is_symlink(wants));
  status = Run("korback", {L"status"});
  EXPECT_NE(status.output.find("neither running nor enabled"),
            std::string::npos)
      << status.output;
}

}  // namespace
}  // namespace korvex::process_test
