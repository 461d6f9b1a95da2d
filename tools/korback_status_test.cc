/*
 * Tests korback status's explanations at two levels. FailingDeviceReasons and PrintSchedule are
 * called directly with built inputs. The whole status command runs against the KorbackFixture
 * machine after the test writes the backup set, the run log, a letter log and the status values,
 * and the printed text is checked.
 */
#include "tools/korback_status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backup_service/device_status.h"
#include "tools/korback_test_fixture.h"

namespace korvex {
namespace {

// Only the paths, so that a comparison shows which lines went to which device and in what order.
std::vector<std::wstring> Paths(const DeviceReason& reason) {
  std::vector<std::wstring> paths;
  for (const LogResultLine& line : reason.lines) paths.push_back(line.path);
  return paths;
}

// Each failure line goes to the device whose backup it belongs to: by the
// drive or serial number it names, or by the line of the backup set whose
// source holds it.
TEST(KorbackStatusReasons, SortsTheLogLinesToTheFailingDevices) {
  // Two attached lines, to E: and G:, and one to the detached drive by its serial KX9.
  const std::vector<BackupLine> backup_set = {
      {.source = L"Z:\\home\\ann",
       .destination = L"E:\\B\\PC1\\Z\\home\\ann",
       .attached = true},
      {.source = L"Z:\\home\\bob",
       .destination = L"G:\\B\\PC1\\Z\\home\\bob",
       .attached = true},
      {.source = L"Z:\\srv", .destination = L"KX9", .attached = false},
  };
  // G: is now the drive that failed as F: (it came back under another
  // letter).
  const SerialOfLetter serial_of_letter = [](std::wstring_view drive,
                                             std::wstring* serial) {
    // Only G: answers, with SERF, so bob's line on G: belongs to the label "F: SERF".
    if (drive != L"G:") return false;
    *serial = L"SERF";
    return true;
  };
  // Expected: a.txt to E: by its source, annex to no device, b.txt to F: by serial, KX9 to KX9 by
  // serial, "E:" to E: by letter, and srv\s to KX9 through the detached line.
  const std::vector<LogResultLine> failures = {
      {L"Z:\\home\\ann\\a.txt", L"Access denied"},
      {L"Z:\\home\\annex\\x", L"Access denied"},  // no line holds it
      {L"Z:\\home\\bob\\b.txt", L"Access denied"},
      {L"KX9", L"Destination is not accessible"},
      {L"E:", L"Backup canceled"},
      {L"Z:\\srv\\s", L"Internal Error 2"},
  };
  const std::vector<DeviceReason> reasons =
      FailingDeviceReasons({L"E: SERE", L"F: SERF", L"   KX9"}, failures,
                           backup_set, serial_of_letter);
  ASSERT_EQ(reasons.size(), 3u);
  EXPECT_EQ(Paths(reasons[0]),
            (std::vector<std::wstring>{L"Z:\\home\\ann\\a.txt", L"E:"}));
  EXPECT_EQ(Paths(reasons[1]),
            (std::vector<std::wstring>{L"Z:\\home\\bob\\b.txt"}));
  EXPECT_EQ(Paths(reasons[2]),
            (std::vector<std::wstring>{L"KX9", L"Z:\\srv\\s"}));

  // With one failing device, what no line explains is still its reason.
  const std::vector<DeviceReason> only =
      FailingDeviceReasons({L"E: SERE"}, failures, backup_set, nullptr);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].lines.size(), kReasonLines);
  EXPECT_EQ(only[0].more, failures.size() - kReasonLines);
}

TEST(KorbackStatusSchedule, WarnsWhenTheScheduleWillNotBeKept) {
  // One minute in 100-ns units: 600,000,000.
  constexpr int64_t kMinute = 60 * 10'000'000LL;
  constexpr int64_t kDue = 1000 * kMinute;
  struct Case {
    const char* name;
    ScheduleFacts facts;
    std::vector<std::string> says;
    std::vector<std::string> not_said;
  };
  const std::string kNeither = "neither running nor enabled";
  const std::string kMissed = "did not run";
  // Within the grace is one minute late and DueTimePassed three, against a grace of two;
  // NothingScheduled shows that a stopped service gives no warning when nothing is due.
  const Case cases[] = {
      {"NothingScheduled",
       {.next_backup = 0,
        .now = kDue,
        .service_running = false,
        .startup = ServiceStartup::kOnDemand},
       {"Next backup:    none scheduled", "not running and not enabled"},
       {kNeither, kMissed}},
      {"RunningAndDue",
       {.next_backup = kDue,
        .now = kDue - kMinute,
        .service_running = true,
        .startup = ServiceStartup::kAtBoot},
       {"Service:        running\n"},
       {kNeither, kMissed}},
      {"EnabledButStopped",
       {.next_backup = kDue,
        .now = kDue - kMinute,
        .service_running = false,
        .startup = ServiceStartup::kAtBoot},
       {"enabled, it starts with the system"},
       {kNeither, kMissed}},
      {"NeitherRunningNorEnabled",
       {.next_backup = kDue,
        .now = kDue - kMinute,
        .service_running = false,
        .startup = ServiceStartup::kOnDemand},
       {kNeither, "KorBackServiceInt -Service"},
       {kMissed}},
      {"RunningButNotEnabled",
       {.next_backup = kDue,
        .now = kDue - kMinute,
        .service_running = true,
        .startup = ServiceStartup::kOnDemand},
       {"after a restart it runs only when called"},
       {kNeither, kMissed}},
      {"WithinTheGrace",
       {.next_backup = kDue,
        .now = kDue + kMinute,
        .service_running = true,
        .startup = ServiceStartup::kAtBoot},
       {},
       {kMissed}},
      {"DueTimePassed",
       {.next_backup = kDue,
        .now = kDue + 3 * kMinute,
        .service_running = true,
        .startup = ServiceStartup::kAtBoot},
       {kMissed},
       {kNeither}},
      {"DueTimePassedDuringABackup",
       {.next_backup = kDue,
        .now = kDue + 3 * kMinute,
        .service_running = true,
        .startup = ServiceStartup::kAtBoot,
        .backup_running = true},
       {},
       {kMissed}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    PrintSchedule(out, c.facts);
    for (const std::string& part : c.says) {
      EXPECT_NE(out.str().find(part), std::string::npos) << c.name << ":\n"
                                                         << out.str();
    }
    for (const std::string& part : c.not_said) {
      EXPECT_EQ(out.str().find(part), std::string::npos) << c.name << ":\n"
                                                         << out.str();
    }
  }
}

class KorbackStatusTest : public testing::KorbackFixture {};

// A failing device as korback status shows it: the drive, at most five
// lines of the last run's log that tell why and how many more, the cancel
// written to the drive letter's log in that run, and where the log is.
TEST_F(KorbackStatusTest, ShowsWhyAFailingDeviceFailed) {
  const std::wstring home = Windows(root_ / "home/ann");
  // One line to E: and one to a drive named by its serial KX9.
  WriteBackupSet({home + L"\tE:\\Korvex backup\\PC1\\Z" + home.substr(2),
                  L"Z:\\srv\tKX9\\Korvex backup\\PC1\\Z\\srv"});
  const std::wstring header =
      L"\r\n*******************************************\r\n"
      L"Tuesday, January 09, 2007, at 09:05\r\n";
  // Two headers: the Z:\earlier line is in the first section and must not appear.
  std::wstring log = header + L"Z:\\earlier\t\tAccess denied\r\n" + header;
  // Seven failures below home, all on E:, plus the cancel from E's log make eight: f1 to f5 are
  // shown and "and 3 more lines" covers the rest.
  for (int i = 1; i <= 7; ++i) {
    log += home + L"\\f" + std::to_wstring(i) + L"\t\tAccess denied\r\n";
  }
  log += L"KX9\t\tDestination is not accessible\r\n";
  // This "File skipped" line is expected not to appear, so it is not taken as a failure.
  log += home +
         L"\\skipped\t\tNot Supported/File skipped (backup of "
         L"system,hidden,encripted,or compressed files is not "
         L"supported)\r\n";
  WriteDataFile("log/korback_.log", "\xFF\xFE" + EncodeUtf16Le(log));
  // E's log has the same header date as the run log, so it is not older and its cancel, which has
  // no path, joins E: as "E:".
  WriteDataFile(
      "log/korback_E.log",
      "\xFF\xFE" + EncodeUtf16Le(header + L"\t\tBackup canceled\r\n"));
  settings_->CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey, nullptr);
  settings_->WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                        kLastBackupStatusValue, 1);
  // The status value 1 is expected to print "Last backup:    failed".
  settings_->WriteString(RegistryHive::kLocalMachine, kBackupStatusKey,
                         kFailedDevicesValue, L"E: SERE\n   KX9\n");
  settings_->WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                        kLinksLeftOutValue, 2);

  ASSERT_EQ(Korback({L"status"}), 0) << err();
  const std::string host_home = (root_ / "home/ann").string();
  const std::string log_path = (data_folder() / "log/korback_.log").string();
  EXPECT_NE(out().find("Last backup:    failed\n"
                       "Failing devices:\n"
                       "  E: SERE\n"
                       "    Access denied: " +
                       host_home + "/f1\n"),
            std::string::npos)
      << out();
  EXPECT_NE(out().find("    Access denied: " + host_home +
                       "/f5\n"
                       "    and 3 more lines with errors\n"
                       "    log: " +
                       log_path + "\n"),
            std::string::npos)
      << out();
  EXPECT_NE(out().find("     KX9 (the drive was not attached)\n"
                       "    Destination is not accessible: KX9\n"
                       "    log: " +
                       log_path + "\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(out().find("earlier"), std::string::npos);
  EXPECT_EQ(out().find("skipped"), std::string::npos);
  EXPECT_NE(out().find("Links left out: 2 symbolic links"), std::string::npos);
}

}  // namespace
}  // namespace korvex
