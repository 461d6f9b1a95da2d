/*
 * Tests BackupJob on the BackupMachine fixture, whose host folders c_, e_ and f_ and registry
 * store stand in for the machine. RecordingJob passes every device status through to DeviceStatus
 * and keeps them in order. Each test writes a backup set, runs the job, and checks the status
 * sequence, the result log lines, the files copied, and the values LastBkStat, DevName and
 * StatusRecord. InterruptedRunTest seeds the registry and channels as a service that stopped
 * mid-run would leave them, then checks CloseInterruptedRun.
 */
#include "backup_service/backup_job.h"

#include <string>
#include <utility>
#include <vector>

#include "backup_service/backup_test_machine.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/test_mounts.h"

namespace korvex {
namespace {

using backup_test::BackupMachine;
using backup_test::kBaseTime;
using backup_test::kSecond;
using backup_test::PutHost;
using backup_test::ReadHost;
using korvex::testing::FileOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
namespace fs = std::filesystem;

// Remembers every device status the run reports, in order.
class RecordingJob : public BackupJob {
 public:
  using BackupJob::BackupJob;
  // Forwarding to the base keeps DeviceStatus writing the registry values and status record that
  // the tests read back.
  void ReportDeviceStatus(std::wstring_view label, uint32_t code) override {
    reported.emplace_back(std::wstring(label), code);
    BackupJob::ReportDeviceStatus(label, code);
  }
  std::vector<std::pair<std::wstring, uint32_t>> reported;
};

class BackupJobTest : public BackupMachine {
 protected:
  // Created on first use, so a test can write its files and backup set before the job exists;
  // resetting recording_ gives a fresh job with an empty list.
  RecordingJob& Recording() {
    if (!recording_) recording_ = std::make_unique<RecordingJob>(Services());
    return *recording_;
  }
  // The job is destroyed before the machine it takes its services from.
  void TearDown() override {
    recording_.reset();
    BackupMachine::TearDown();
  }
  std::unique_ptr<RecordingJob> recording_;
};

// Two roots on E and one on F. Staging the copy of bad.txt fails with a sharing violation, which
// fails E but not F. The sequence is E started (2), E failed (1), F started, F done (0), then run
// ended (3).
TEST_F(BackupJobTest, RootsGroupByDriveAndAFailingFileFailsItsDevice) {
  PutHost(c_ / "A" / "a.txt", "a");
  PutHost(c_ / "A" / "bad.txt", "locked");
  PutHost(c_ / "B" / "b.txt", "b");
  PutHost(c_ / "C" / "c.txt", "c");
  WriteSet(Entry(L"C:\\A") + Entry(L"C:\\B") + Entry(L"C:\\C", L'F'));
  files_->FailCall(FileOperation::kStageCopy, 1, kErrorSharingViolation, 1,
                   L"bad.txt");
  ASSERT_TRUE(Recording().Run());

  EXPECT_THAT(
      Recording().reported,
      ElementsAre(Pair(L"E: SERE", 2u), Pair(L"E: SERE", 1u),
                  Pair(L"F: SERF", 2u), Pair(L"F: SERF", 0u), Pair(L"", 3u)));
  // The only result line is the failing file's.
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"C:\\A\\bad.txt\t\tInternal Error 2"));
  // A failing file stops neither the other roots of its device nor the other devices.
  EXPECT_EQ(ReadHost(AtLevel("B/b.txt")), "b");
  EXPECT_EQ(ReadHost(AtLevel("C/c.txt", 1, &f_)), "c");
  EXPECT_EQ(LastBkStat(), 1);
  // DevName and the status record name only the failing device.
  EXPECT_EQ(DevName(), L"E: SERE\n");
  const StatusRecord status = Status();
  EXPECT_EQ(status.status, kStatusFailed);
  EXPECT_EQ(RecordText(status.text), L"E: SERE\n");
}

// SERX resolves to no drive, so it fails on its own between E's start and E's result, and E still
// succeeds.
TEST_F(BackupJobTest, MissingDeviceBetweenTwoGoodOnesFailsOnlyItself) {
  PutHost(c_ / "A" / "a.txt", "a");
  PutHost(c_ / "B" / "b.txt", "b");
  PutHost(c_ / "C" / "c.txt", "c");
  WriteSet(Entry(L"C:\\A") + L"C:\\B\tSERX\\Korvex backup\\PC1\\C\\B\n" +
           Entry(L"C:\\C", L'F'));
  ASSERT_TRUE(Recording().Run());

  EXPECT_THAT(ResultLines(),
              ElementsAre(L"SERX\t\tDestination is not accessible"));
  EXPECT_THAT(Recording().reported,
              ElementsAre(Pair(L"E: SERE", 2u), Pair(L"   SERX", 1u),
                          Pair(L"E: SERE", 0u), Pair(L"F: SERF", 2u),
                          Pair(L"F: SERF", 0u), Pair(L"", 3u)));
  EXPECT_EQ(ReadHost(AtLevel("A/a.txt")), "a");
  EXPECT_EQ(ReadHost(AtLevel("C/c.txt", 1, &f_)), "c");
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(DevName(), L"   SERX\n");
}

// Every file and folder below `folder` (empty when there is none).
std::vector<std::string> EverythingBelow(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); ++it) {
    found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

// A real drive mapped as a removable letter and then unplugged leaves an
// empty folder on the system disk: the backup fails that device and
// writes nothing there, and the other devices go on.
TEST_F(BackupJobTest, ARemovableLetterWithNothingMountedFailsAndTakesNothing) {
  // G is a removable letter mapped to an existing folder that no file system is mounted on. The
  // drive reports no root directory, so G is started, then failed with its "G:" line. The label
  // carries no serial, and E's root is still backed up.
  const fs::path stick = root_ / "media" / "stick";
  fs::create_directories(stick);
  WriteMounts("G:\t" + stick.string() + "\tremovable\n");
  PutHost(c_ / "A" / "a.txt", "a");
  PutHost(c_ / "B" / "b.txt", "b");
  WriteSet(Entry(L"C:\\A") + Entry(L"C:\\B", L'G'));
  ASSERT_TRUE(Recording().Run());

  EXPECT_THAT(ResultLines(),
              ElementsAre(L"G:\t\tDestination is not accessible"));
  EXPECT_THAT(Recording().reported,
              ElementsAre(Pair(L"E: SERE", 2u), Pair(L"E: SERE", 0u),
                          Pair(L"G: ", 2u), Pair(L"G: ", 1u), Pair(L"", 3u)));
  // The folder the letter points to stays empty.
  EXPECT_THAT(EverythingBelow(stick), IsEmpty());
  EXPECT_EQ(ReadHost(AtLevel("A/a.txt")), "a");
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(DevName(), L"G: \n");
}

// The same drive named by its file system's UUID: backed up while it is
// mounted, wherever that is; its device fails while it is not.
TEST_F(BackupJobTest, ADriveNamedByUuidFollowsItsFileSystem) {
  const std::string uuid = korvex::testing::RandomUuid();
  const fs::path first = root_ / "media" / "stick";
  std::unique_ptr<korvex::testing::TestMount> stick;
  // A non-empty reason means the mount could not be made, so the test is skipped rather than
  // failed.
  const std::string why = korvex::testing::TestMount::Ext4(
      root_ / "stick.img", first, uuid, "KVXSTICK", &stick);
  if (!why.empty()) GTEST_SKIP() << why;
  WriteMounts("G:\tUUID=" + uuid + "\tremovable\n");
  SetHistoryMax("G:\t3\n");
  WriteSet(Entry(L"C:\\B", L'G'));
  const fs::path backup = fs::path("Korvex backup") / "PC1" / "C" / "B";

  PutHost(c_ / "B" / "b.txt", "first", kBaseTime);
  // First run, mounted: the copy lands on the stick's file system at its first mount point.
  ASSERT_TRUE(Recording().Run());
  EXPECT_THAT(ResultLines(), IsEmpty());
  EXPECT_EQ(ReadHost(first / backup / "b.txt"), "first");
  EXPECT_EQ(LastBkStat(), 0);

  // Second run, unmounted: the device fails with G's line, and nothing is written into the bare
  // mount point.
  ASSERT_TRUE(stick->Unmount());
  PutHost(c_ / "B" / "b.txt", "second", kBaseTime + 100 * kSecond);
  ASSERT_TRUE(Recording().Run());
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"G:\t\tDestination is not accessible"));
  EXPECT_THAT(EverythingBelow(first), IsEmpty());
  EXPECT_EQ(LastBkStat(), 1);

  // Third run, mounted at another folder: the changed file is copied there. The first run's
  // version, which stayed on the file system, is found in history level 2.
  const fs::path elsewhere = root_ / "mnt" / "other";
  ASSERT_EQ(stick->MountAgain(elsewhere), "");
  ASSERT_TRUE(Recording().Run());
  // The result log keeps the runs before: no line was added.
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"G:\t\tDestination is not accessible"));
  EXPECT_EQ(ReadHost(elsewhere / backup / "b.txt"), "second");
  EXPECT_EQ(ReadHost(elsewhere / "Korvex backup" / "PC1" / "History" /
                     "Level2" / "C" / "B" / "b.txt"),
            "first");
  EXPECT_EQ(LastBkStat(), 0);
  EXPECT_THAT(EverythingBelow(first), IsEmpty());
}

// SERF resolves to the drive lettered F, so the root is copied to f_ and the device is labelled
// "F: SERF".
TEST_F(BackupJobTest, DriveNamedBySerialNumberIsFoundByItsLetter) {
  PutHost(c_ / "A" / "a.txt", "a");
  WriteSet(L"C:\\A\tSERF\\Korvex backup\\PC1\\C\\A\n");
  ASSERT_TRUE(Recording().Run());
  EXPECT_EQ(ReadHost(AtLevel("A/a.txt", 1, &f_)), "a");
  EXPECT_THAT(
      Recording().reported,
      ElementsAre(Pair(L"F: SERF", 2u), Pair(L"F: SERF", 0u), Pair(L"", 3u)));
  EXPECT_EQ(LastBkStat(), 0);
}

// A destination of only a serial number reads as the letter, ":" and the
// serial number, a path relative to the drive; a share reads as the drive
// "\\server", which no drive is. Either root is refused with one line that
// names the destination, at every run (a changed file makes no other
// error), its device fails and nothing is written to any drive.
TEST_F(BackupJobTest, DestinationsThatAreNoBackupFolderFailTheirDevice) {
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring result;
    std::wstring label;
    std::vector<std::pair<std::wstring, uint32_t>> reported;
  };
  // The serial-only line resolves to F, so F starts and then fails. The share resolves to no
  // drive, so only its blank-prefixed failure is reported, with no start.
  const Case cases[] = {
      {"only a serial number",
       L"C:\\A\tSERF\n",
       L"F:SERF\t\tSource or destination file invalid",
       L"F: SERF",
       {{L"F: SERF", 2u}, {L"F: SERF", 1u}, {L"", 3u}}},
      {"a share",
       L"C:\\A\t\\\\nas\\backup\\PC1\\C\\A\n",
       L"\\\\nas\t\tDestination is not accessible",
       L"   \\\\nas",
       {{L"   \\\\nas", 1u}, {L"", 3u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the log makes ResultLines count only this case's two runs.
    fs::remove_all(data_ / "log");
    WriteSet(c.line);
    // The file changes between the runs, yet each run adds the same single line and no other
    // error.
    for (int run = 0; run < 2; ++run) {
      PutHost(c_ / "A" / "a.txt", "v" + std::to_string(run),
              kBaseTime + run * kSecond * 100);
      recording_.reset();
      ASSERT_TRUE(Recording().Run());
      EXPECT_EQ(Recording().reported, c.reported);
    }
    EXPECT_THAT(ResultLines(), ElementsAre(c.result, c.result));
    EXPECT_EQ(LastBkStat(), 1);
    EXPECT_EQ(DevName(), c.label + L"\n");
    // Neither drive folder receives anything in any run.
    EXPECT_TRUE(fs::is_empty(e_));
    EXPECT_TRUE(fs::is_empty(f_));
  }
}

// The missing C:\Gone fails the first E group. C:\A, after the F group, opens a second E group
// that succeeds. LastBkStat and DevName still keep the first group's failure.
TEST_F(BackupJobTest, AFailureOfAnEarlierGroupOfTheSameDriveStays) {
  PutHost(c_ / "A" / "a.txt", "a");
  PutHost(c_ / "B" / "b.txt", "b");
  WriteSet(Entry(L"C:\\Gone") + Entry(L"C:\\B", L'F') + Entry(L"C:\\A"));
  ASSERT_TRUE(Recording().Run());
  EXPECT_THAT(
      Recording().reported,
      ElementsAre(Pair(L"E: SERE", 2u), Pair(L"E: SERE", 1u),
                  Pair(L"F: SERF", 2u), Pair(L"F: SERF", 0u),
                  Pair(L"E: SERE", 2u), Pair(L"E: SERE", 0u), Pair(L"", 3u)));
  EXPECT_EQ(DevName(), L"E: SERE\n");
  EXPECT_EQ(LastBkStat(), 1);
}

// A blank line gives no root: only the run-ended status, a success, an empty DevName, and a
// progress record marked done.
TEST_F(BackupJobTest, BackupSetWithoutRootsEndsWithSuccessAndNoDevice) {
  WriteSet(L"\r\n");
  ASSERT_TRUE(Recording().Run());
  EXPECT_THAT(Recording().reported, ElementsAre(Pair(L"", 3u)));
  EXPECT_EQ(LastBkStat(), 0);
  EXPECT_EQ(DevName(), L"");
  const StatusRecord status = Status();
  EXPECT_EQ(status.status, kStatusSucceeded);
  EXPECT_EQ(RecordText(status.text), L"");
  EXPECT_EQ(Progress().done, 1u);
}

TEST_F(BackupJobTest, UnreadableBackupSetEndsTheRunAtOnce) {
  // An empty file makes Read fail: Run returns false, reports nothing, and leaves LastBkStat
  // unwritten (-1), yet the in-progress flag reads 0.
  std::ofstream(data_ / "KorBackConfig.txt");  // too short to be read
  ASSERT_FALSE(Recording().Run());
  EXPECT_THAT(Recording().reported, IsEmpty());
  EXPECT_EQ(LastBkStat(), -1);
  uint32_t in_progress = 7;
  ASSERT_EQ(store_->ReadDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                              kBackupInProgressValue, &in_progress),
            kErrorSuccess);
  EXPECT_EQ(in_progress, 0u);
}

// The cancel already requested stops the first root before anything is copied. E is started, then
// failed, and F is never reached. The cancel line lands in E's log.
TEST_F(BackupJobTest, CancelBeforeTheRunCancelsItsFirstRoot) {
  PutHost(c_ / "A" / "a.txt", "a");
  WriteSet(Entry(L"C:\\A") + Entry(L"C:\\B", L'F'));
  Recording().RequestCancel();
  ASSERT_TRUE(Recording().Run());
  EXPECT_THAT(
      Recording().reported,
      ElementsAre(Pair(L"E: SERE", 2u), Pair(L"E: SERE", 1u), Pair(L"", 3u)));
  EXPECT_THAT(ResultLines("E"), ElementsAre(L"\t\tBackup canceled"));
  EXPECT_FALSE(fs::exists(AtLevel("A/a.txt")));
  EXPECT_EQ(LastBkStat(), 1);
  EXPECT_EQ(Progress().done, 1u);
}

TEST_F(BackupJobTest, CheckDestinationTellsWhetherTheDriveAnswers) {
  // Starting the log gives the unreachable line a result log to land in.
  ASSERT_TRUE(Job().log()->StartRun());
  EXPECT_TRUE(Job().CheckDestination(L"E:\\Korvex backup"));
  EXPECT_TRUE(Job().CheckDestination(L"SERF\\Korvex backup"));
  // A serial with no attached drive does not answer. The line is logged, but error_flag stays 0.
  EXPECT_FALSE(Job().CheckDestination(L"SERX\\Korvex backup"));
  Job().log()->FinishRun();
  EXPECT_THAT(ResultLines(),
              ElementsAre(L"SERX\t\tDestination is not accessible"));
  EXPECT_EQ(Job().error_flag(), 0);
}

TEST_F(BackupJobTest, SelectDeviceServesTrimAndTheRemoveAllRequest) {
  // History maximum 3 on E, with a copy of x.txt placed at every level from 2 to 12.
  SetHistoryMax("E:\t3\n");
  for (int n = 2; n <= 12; ++n) {
    PutHost(AtLevel("x.txt", n), "v");
  }
  ASSERT_TRUE(Job().SelectDevice(L"E:\\Korvex backup"));
  // TakeRemoveAll reads the request and clears it: 0, then 1 after SetRemoveAll, then 0 again.
  EXPECT_EQ(Job().TakeRemoveAll(), 0);
  Job().SetRemoveAll();
  EXPECT_EQ(Job().TakeRemoveAll(), 1);
  EXPECT_EQ(Job().TakeRemoveAll(), 0);
  auto present = [&] {
    std::vector<int> levels;
    for (int n = 2; n <= 12; ++n) {
      if (fs::exists(AtLevel("x.txt", n))) levels.push_back(n);
    }
    return levels;
  };
  // The partial trim leaves levels 2, 3, 11 and 12. The full trim also removes 2 and 3, and 11 and
  // 12 stay after both.
  ASSERT_TRUE(Job().TrimHistory(false));
  EXPECT_THAT(present(), ElementsAre(2, 3, 11, 12));
  ASSERT_TRUE(Job().TrimHistory(true));
  EXPECT_THAT(present(), ElementsAre(11, 12));
}

// What a service that ended during a run left behind, and what the next
// instance finds afterwards.
struct InterruptedRunCase {
  const char* name;
  // Before: "backupInProgress", "LastBkStat" (-1: none) and the
  // StatusRecord.
  uint32_t in_progress;
  int64_t last_status;
  uint8_t record_status;
  std::wstring record_text;
  // After.
  bool closed;
  int64_t last_status_after;
  std::wstring dev_name_after;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const InterruptedRunCase& c, std::ostream* os) { *os << c.name; }

class InterruptedRunTest
    : public BackupMachine,
      public ::testing::WithParamInterface<InterruptedRunCase> {};

TEST_P(InterruptedRunTest, EndsAsFailedWithTheDeviceItWasOn) {
  const InterruptedRunCase& c = GetParam();
  // The registry is seeded as the lost run left it: the in-progress flag, LastBkStat unless
  // last_status is -1, and an earlier failed device "F: EARLIER".
  ASSERT_EQ(store_->CreateKey(RegistryHive::kLocalMachine, kBackupInProgressKey,
                              nullptr),
            kErrorSuccess);
  store_->WriteDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                     kBackupInProgressValue, c.in_progress);
  ASSERT_EQ(
      store_->CreateKey(RegistryHive::kLocalMachine, kBackupStatusKey, nullptr),
      kErrorSuccess);
  if (c.last_status >= 0) {
    store_->WriteDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                       kLastBackupStatusValue,
                       static_cast<uint32_t>(c.last_status));
  }
  store_->WriteString(RegistryHive::kLocalMachine, kBackupStatusKey,
                      kFailedDevicesValue, L"F: EARLIER\n");
  status_channel_->Write(c.record_status, c.record_text);
  // A progress record left not done, with counts that must survive closing.
  ProgressRecord progress{};
  progress.done = 0;
  progress.filesCopied = 3;
  progress.bytesDone = 5000;
  SetRecordText(progress.folderName, L"C:\\A");
  ASSERT_TRUE(progress_channel_->Publish(progress));

  EXPECT_EQ(Job().CloseInterruptedRun(), c.closed);

  EXPECT_EQ(LastBkStat(), c.last_status_after);
  EXPECT_EQ(DevName(), c.dev_name_after);
  uint32_t in_progress = 7;
  store_->ReadDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                    kBackupInProgressValue, &in_progress);
  EXPECT_EQ(in_progress, 0u);
  const ProgressRecord after = Progress();
  // The counts of the lost run stay for the manager application to show.
  EXPECT_EQ(after.done, c.closed ? 1u : 0u);
  EXPECT_EQ(after.filesCopied, 3u);
  EXPECT_EQ(after.bytesDone, 5000u);
  // A closed run's status record fails with the same device text as DevName.
  if (c.closed) {
    const StatusRecord status = Status();
    EXPECT_EQ(status.status, kStatusFailed);
    EXPECT_EQ(RecordText(status.text), c.dev_name_after);
  }
  // Closed once: the next look finds nothing under way.
  EXPECT_FALSE(Job().CloseInterruptedRun());
}

// Each case is named after its name field, so the test names read as the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedRunTest,
    ::testing::Values(
        InterruptedRunCase{"NothingUnderWay", 0, 0, kStatusSucceeded, L"",
                           false, 0, L"F: EARLIER\n"},
        InterruptedRunCase{"NoRunYet", 0, -1, kStatusSucceeded, L"", false, -1,
                           L"F: EARLIER\n"},
        InterruptedRunCase{"DuringADevice", 1, 2, kStatusRunning, L"E: SERE",
                           true, 1, L"E: SERE\n"},
        // The outcome of the run before stays out of the lost run's.
        InterruptedRunCase{"BeforeItsFirstDevice", 1, 0, kStatusSucceeded,
                           L"F: EARLIER\n", true, 1, L""},
        // The status record does not outlive a restart of the machine.
        InterruptedRunCase{"RecordGoneWithTheMachine", 1, 2, kStatusSucceeded,
                           L"", true, 1, L""},
        // Ended between lowering the flag and writing the outcome.
        InterruptedRunCase{"AfterItsLog", 0, 2, kStatusRunning, L"F: SERF",
                           true, 1, L"F: SERF\n"}),
    [](const ::testing::TestParamInfo<InterruptedRunCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace korvex
