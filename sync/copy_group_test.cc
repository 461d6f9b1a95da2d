/*
 * Tests CopyGroup and RunCopies against the fixture's fault-injecting file system, with every test
 * working under C:\Data. They check the order in which temporaries are staged, volumes flushed and
 * targets committed or moved, and that targets changed since planning are left alone. They also
 * check that stops, failed flushes and failures the caller treats as the end keep old targets and
 * empty the staging folder. Further tests cover when a group closes and what happens when keeping
 * a replaced PC file is refused. Steps condenses the recorded calls into strings that tests
 * compare with expected sequences.
 */
#include "sync/copy_group.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;
using ::testing::UnorderedElementsAre;

// The steps of a group as the file system saw them: "stage", "flush",
// "commit" and "move", each with the last component of its target.
std::vector<std::string> Steps(const FaultInjectingFileSystem& files) {
  std::vector<std::string> steps;
  for (const FaultInjectingFileSystem::Call& call : files.Calls()) {
    std::string step;
    switch (call.operation) {
      case FileOperation::kStageCopy:
        step = "stage";
        break;
      case FileOperation::kFlushVolume:
        step = "flush";
        break;
      case FileOperation::kCommitCopy:
        step = "commit";
        break;
      case FileOperation::kMoveFile:
        step = "move";
        break;
      // Any other recorded operation is skipped, so the list holds only the four group steps.
      default:
        continue;
    }
    const std::wstring& path = call.path;
    // Flushes are listed without a name, so a test can compare them by count alone, whichever
    // volume they hit.
    if (call.operation != FileOperation::kFlushVolume) {
      // Keeps what follows the last backslash, e.g. E:\KorSync\Data\a.txt gives a.txt; with no
      // backslash, npos + 1 wraps to 0 and the whole path is kept.
      const std::wstring name = path.substr(path.rfind(L'\\') + 1);
      // Each wide character is narrowed to a char one by one, which keeps the ASCII names used in
      // these tests readable.
      step += " " + std::string(name.begin(), name.end());
    }
    steps.push_back(step);
  }
  return steps;
}

FindData InfoOf(FileSystem& files, const std::wstring& path) {
  FindData info;
  // A failed lookup is recorded as a non-fatal failure, and the default FindData is returned
  // anyway.
  EXPECT_EQ(files.GetFileInfo(path, &info), kErrorSuccess);
  return info;
}

class CopyGroupTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    Use({L"C:\\Data"});
  }

  // Moves the drive E: to a volume of its own when the host has a tmpfs
  // at /dev/shm; false when it has not.
  bool DriveOnAVolumeOfItsOwn() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/dev/shm/korvex-drive-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    own_volume_ = pattern;
    e_ = own_volume_;
    // Truncating the mounts file replaces any earlier entry, leaving E: mapped to the new
    // directory as a fixed drive.
    std::ofstream(root_ / "mounts", std::ios::trunc)
        << "E:\t" << e_.string() << "\tfixed\n";
    return true;
  }

  void TearDown() override {
    SyncEngineTest::TearDown();
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing, and only a directory this test made is
    // removed.
    if (!own_volume_.empty()) fs::remove_all(own_volume_, ignored);
  }

  fs::path own_volume_;
};

TEST_F(CopyGroupTest, EveryTemporaryThenOneFlushPerVolumeThenTheRenames) {
  // Decides how many flushes to expect: two when E: sits on its own tmpfs, one when both drives
  // share a volume.
  const bool two_volumes = DriveOnAVolumeOfItsOwn();
  Put(c_ / "Data/a.txt", "pc a");
  Put(c_ / "Data/b.txt", "pc b");
  Put(e_ / "KorSync/Data/b.txt", "old b");
  Put(e_ / "KorSync/Data/c.txt", "drive c");
  Put(e_ / "KorSync/Data/d.txt", "drive d");
  Put(c_ / "Data/d.txt", "old d");
  std::vector<size_t> announced;
  // Recording starts after the Put calls, so the log holds only what RunCopies does.
  files_->RecordCalls();

  const std::vector<CopyResult> results = RunCopies(
      *engine_,
      {PlannedCopy::ToDrive(L"C:\\Data\\a.txt", 4),
       PlannedCopy::ToPc(L"E:\\KorSync\\Data\\c.txt", L"C:\\Data\\c.txt", 7),
       PlannedCopy::ToDrive(L"C:\\Data\\b.txt", 4),
       PlannedCopy::ToPc(L"E:\\KorSync\\Data\\d.txt", L"C:\\Data\\d.txt", 7)},
      [&](size_t index) { announced.push_back(index); });

  EXPECT_THAT(results, ::testing::Each(CopyResult{CopyOutcome::kCopied, 0}));
  EXPECT_THAT(announced, ElementsAre(0, 1, 2, 3));
  // Expected: four stages in the order added, then one flush per volume, then commits in the order
  // added, each drive copy followed by its move out of staging.
  std::vector<std::string> flushes(two_volumes ? 2 : 1, "flush");
  std::vector<std::string> expected = {"stage a.txt", "stage c.txt",
                                       "stage b.txt", "stage d.txt"};
  expected.insert(expected.end(), flushes.begin(), flushes.end());
  // A drive copy is renamed in the staging folder, then over its target.
  for (const char* step : {"commit a.txt", "move a.txt", "commit c.txt",
                           "commit b.txt", "move b.txt", "commit d.txt"}) {
    expected.push_back(step);
  }
  EXPECT_THAT(Steps(*files_), ElementsAreArray(expected));
  EXPECT_EQ(Read(e_ / "KorSync/Data/a.txt"), "pc a");
  EXPECT_EQ(Read(e_ / "KorSync/Data/b.txt"), "pc b");
  EXPECT_EQ(Read(c_ / "Data/c.txt"), "drive c");
  EXPECT_EQ(Read(c_ / "Data/d.txt"), "drive d");
  // Only the status file remains in staging, because every temporary was renamed out.
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
}

// Questions can take minutes: a file saved meanwhile, or one made at a path
// that was missing, is never overwritten.
TEST_F(CopyGroupTest, ATargetChangedSincePlanningIsLeftAlone) {
  Put(e_ / "KorSync/Data/saved.doc", "drive version");
  Put(c_ / "Data/saved.doc", "planned version");
  Put(e_ / "KorSync/Data/made.doc", "drive version");
  Put(c_ / "Data/up.txt", "pc version");
  Put(c_ / "Data/fine.txt", "fine");
  const PlannedTarget saved =
      PlannedTarget::Of(InfoOf(*files_, L"C:\\Data\\saved.doc"));
  // The callback runs at the first flush, after every temporary exists but before any rename, so
  // three targets change after they were planned.
  files_->PauseCall(FileOperation::kFlushVolume, 1, [&] {
    Put(c_ / "Data/saved.doc", "saved by the user");
    Put(c_ / "Data/made.doc", "made by the user");
    Put(e_ / "KorSync/Data/up.txt", "from another computer");
  });

  // saved.doc expects its earlier info, while made.doc and up.txt expect no file; only fine.txt
  // still matches its plan.
  const std::vector<CopyResult> results = RunCopies(
      *engine_,
      {PlannedCopy::ToPc(L"E:\\KorSync\\Data\\saved.doc",
                         L"C:\\Data\\saved.doc", 13, saved),
       PlannedCopy::ToPc(L"E:\\KorSync\\Data\\made.doc", L"C:\\Data\\made.doc",
                         13, PlannedTarget::Absent()),
       PlannedCopy::ToDrive(L"C:\\Data\\up.txt", 10, PlannedTarget::Absent()),
       PlannedCopy::ToDrive(L"C:\\Data\\fine.txt", 4,
                            PlannedTarget::Absent())});

  const CopyResult changed{CopyOutcome::kTargetChanged, 0};
  EXPECT_THAT(results, ElementsAre(changed, changed, changed,
                                   CopyResult{CopyOutcome::kCopied, 0}));
  EXPECT_EQ(Read(c_ / "Data/saved.doc"), "saved by the user");
  EXPECT_EQ(Read(c_ / "Data/made.doc"), "made by the user");
  EXPECT_EQ(Read(e_ / "KorSync/Data/up.txt"), "from another computer");
  EXPECT_EQ(Read(e_ / "KorSync/Data/fine.txt"), "fine");
  // Their temporaries are gone.
  EXPECT_THAT(Tree(c_ / "Data"), UnorderedElementsAre("saved.doc", "made.doc",
                                                      "up.txt", "fine.txt"));
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
}

TEST_F(CopyGroupTest, AStopOrAFailureBeforeARenameKeepsTheOldTarget) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    Put(c_ / "Data" / name, std::string("new ") + name);
    Put(e_ / "KorSync/Data" / name, std::string("old ") + name);
  }
  // Builds a fresh list for each of the three runs below.
  auto copies = [] {
    return std::vector<PlannedCopy>{
        PlannedCopy::ToDrive(L"C:\\Data\\one.txt", 11),
        PlannedCopy::ToDrive(L"C:\\Data\\two.txt", 11),
        PlannedCopy::ToDrive(L"C:\\Data\\three.txt", 13)};
  };
  auto expect_old = [&](const char* name) {
    EXPECT_EQ(Read(e_ / "KorSync/Data" / name), std::string("old ") + name);
  };
  const CopyResult stopped{CopyOutcome::kStopped, 0};

  // A copy that cannot be put in place fails alone.
  files_->FailCall(FileOperation::kCommitCopy, 1, kErrorSharingViolation, 1,
                   L"two.txt");
  EXPECT_THAT(
      RunCopies(*engine_, copies()),
      ElementsAre(CopyResult{CopyOutcome::kCopied, 0},
                  CopyResult{CopyOutcome::kFailed, kErrorSharingViolation},
                  CopyResult{CopyOutcome::kCopied, 0}));
  expect_old("two.txt");
  files_->ClearFaults();
  // Puts back the old contents that the first run replaced in one.txt and three.txt.
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    Put(e_ / "KorSync/Data" / name, std::string("old ") + name);
  }

  // A stop while the temporaries are flushed: nothing is renamed.
  files_->PauseCall(FileOperation::kFlushVolume, 1, [&] { stop_ = 1; });
  EXPECT_THAT(RunCopies(*engine_, copies()),
              ElementsAre(stopped, stopped, stopped));
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    expect_old(name);
  }
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));

  // A stop in the middle of a copy ends that copy and all after it.
  stop_ = 0;
  files_->ClearFaults();
  // The stop comes at the second stage, yet copy 0, already staged, is also kStopped and its
  // temporary dropped.
  files_->PauseCall(FileOperation::kStageCopy, 2, [&] { stop_ = 1; });
  EXPECT_THAT(RunCopies(*engine_, copies()),
              ElementsAre(stopped, stopped, stopped));
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    expect_old(name);
  }
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
  // stop_ is still 1, so even a lone copy ends as kStopped.
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\one.txt").outcome,
            CopyOutcome::kStopped);
}

// A failure that the caller takes for the end (the drive has gone) ends
// the run as a stop does: nothing later is written, nothing of the group is
// renamed, and the groups after it do not run; a failure the caller lets
// pass is one failure among copies.
TEST_F(CopyGroupTest, ACallerEndsTheRunAtAFailureBeforeARename) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    Put(c_ / "Data" / name, std::string("new ") + name);
    Put(e_ / "KorSync/Data" / name, std::string("old ") + name);
  }
  const std::vector<PlannedCopy> copies = {
      PlannedCopy::ToDrive(L"C:\\Data\\one.txt", 11),
      PlannedCopy::ToDrive(L"C:\\Data\\two.txt", 11),
      PlannedCopy::ToDrive(L"C:\\Data\\three.txt", 13)};
  const CopyResult stopped{CopyOutcome::kStopped, 0};
  const CopyResult failed{CopyOutcome::kFailed, kErrorDeviceNotConnected};
  // The same failure at the second stage, index 1, is met once with the hook saying stop and once
  // with it saying go on.
  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on ? "goes on" : "ends");
    files_->ClearFaults();
    files_->FailCall(FileOperation::kStageCopy, 2, kErrorDeviceNotConnected);
    std::vector<size_t> told;
    const std::vector<CopyResult> results = RunCopies(
        *engine_, copies, {}, [&](size_t index, const CopyResult& result) {
          told.push_back(index);
          EXPECT_EQ(result, failed);
          return go_on;
        });
    // The hook is told only about the failed copy, never about the copies that went through.
    EXPECT_EQ(told, std::vector<size_t>{1});
    if (go_on) {
      EXPECT_THAT(results,
                  ElementsAre(CopyResult{CopyOutcome::kCopied, 0}, failed,
                              CopyResult{CopyOutcome::kCopied, 0}));
    } else {
      // Copy 0 was staged but is dropped as stopped, and copy 2 is never written.
      EXPECT_THAT(results, ElementsAre(stopped, failed, stopped));
      for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        EXPECT_EQ(Read(e_ / "KorSync/Data" / name), std::string("old ") + name);
      }
      EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
    }
  }

  // Across groups: the first group's end leaves the second unwritten.
  std::vector<PlannedCopy> many;
  // 513 one-byte copies fill a group at 512, so a second group would hold the last copy.
  for (int i = 0; i < 513; ++i) {
    const std::string name = "g" + std::to_string(i);
    Put(c_ / "Data/many" / name, name);
    many.push_back(PlannedCopy::ToDrive(
        L"C:\\Data\\many\\" + std::wstring(name.begin(), name.end()), 1));
  }
  files_->ClearFaults();
  files_->FailCall(FileOperation::kStageCopy, 1, kErrorDeviceNotConnected);
  const int stages = files_->CallCount(FileOperation::kStageCopy);
  const std::vector<CopyResult> results = RunCopies(
      *engine_, many, {}, [](size_t, const CopyResult&) { return false; });
  // The first stage fails and the hook says no, so no other copy in either group is staged.
  EXPECT_EQ(files_->CallCount(FileOperation::kStageCopy) - stages, 1);
  ASSERT_EQ(results.size(), 513u);
  EXPECT_EQ(results[0], failed);
  // Index 512 belongs to the second group, which never runs, so it reports kStopped.
  EXPECT_EQ(results[512], stopped);
}

TEST_F(CopyGroupTest, AGroupClosesAt512FilesOr256MiB) {
  // One volume: a flush per group.
  std::vector<PlannedCopy> many;
  // With one volume, 512 files fill the first group and the 513th makes a second group: two
  // flushes.
  for (int i = 0; i < 513; ++i) {
    const std::string name = "f" + std::to_string(i);
    Put(c_ / "Data/many" / name, name);
    many.push_back(PlannedCopy::ToDrive(
        L"C:\\Data\\many\\" + std::wstring(name.begin(), name.end()), 1));
  }
  size_t last = 0;
  const int flushes = files_->CallCount(FileOperation::kFlushVolume);
  const std::vector<CopyResult> results =
      RunCopies(*engine_, many, [&](size_t index) { last = index; });
  EXPECT_EQ(files_->CallCount(FileOperation::kFlushVolume) - flushes, 2);
  // before_each gets the index in the whole list, so the last call reports 512, not 0 of the
  // second group.
  EXPECT_EQ(last, 512u);
  EXPECT_THAT(results, ::testing::Each(CopyResult{CopyOutcome::kCopied, 0}));
  EXPECT_EQ(Read(e_ / "KorSync/Data/many/f512"), "f512");

  Put(c_ / "Data/big1", "1");
  Put(c_ / "Data/big2", "2");
  Put(c_ / "Data/big3", "3");
  const int before = files_->CallCount(FileOperation::kFlushVolume);
  // The sizes are planned, not real: 128 MiB plus 128 MiB reaches kCopyGroupBytes, so big3 starts
  // a second group and two flushes follow.
  RunCopies(*engine_, {PlannedCopy::ToDrive(L"C:\\Data\\big1", 128 << 20),
                       PlannedCopy::ToDrive(L"C:\\Data\\big2", 128 << 20),
                       PlannedCopy::ToDrive(L"C:\\Data\\big3", 1)});
  EXPECT_EQ(files_->CallCount(FileOperation::kFlushVolume) - before, 2);

  CopyGroup group(*engine_);
  // One byte under the limit is not full, and reaching it exactly is, so the byte limit counts as
  // inclusive.
  group.Add(PlannedCopy::ToDrive(L"C:\\Data\\big1", kCopyGroupBytes - 1));
  EXPECT_FALSE(group.Full());
  group.Add(PlannedCopy::ToDrive(L"C:\\Data\\big2", 1));
  EXPECT_TRUE(group.Full());
}

TEST_F(CopyGroupTest, AFailedFlushDropsTheCopiesOfThatVolume) {
  Put(c_ / "Data/x.txt", "new");
  Put(e_ / "KorSync/Data/x.txt", "old");
  // The first flush fails, so the copy reports that error, the old target stays and the temporary
  // leaves staging.
  files_->FailCall(FileOperation::kFlushVolume, 1, kErrorDevNotExist);
  EXPECT_EQ(engine_->CopyToDrive(L"C:\\Data\\x.txt"),
            (CopyResult{CopyOutcome::kFailed, kErrorDevNotExist}));
  EXPECT_EQ(Read(e_ / "KorSync/Data/x.txt"), "old");
  EXPECT_THAT(Tree(Staging()), ElementsAre(".colstatus"));
}

TEST_F(CopyGroupTest, AReplacedPcFileIsKeptFirstOrNotReplaced) {
  Put(e_ / "KorSync/Data/kept.doc", "drive");
  Put(c_ / "Data/kept.doc", "pc");
  Put(e_ / "KorSync/Data/refused.doc", "drive");
  Put(c_ / "Data/refused.doc", "pc");
  Put(e_ / "KorSync/Data/new.doc", "drive");
  std::vector<std::string> asked;
  // The hook is asked before an existing PC file is replaced. An error from it yields
  // kOldVersionNotKept and leaves the file untouched.
  engine_->set_keep_replaced(
      [&](Folder& folder, std::wstring_view name, const FindData& file) {
        asked.push_back(std::string(name.begin(), name.end()) + " " +
                        std::to_string(file.size));
        EXPECT_EQ(folder.path(), L"C:\\Data");
        return name == L"refused.doc" ? kErrorAccessDenied : kErrorSuccess;
      });
  EXPECT_THAT(
      RunCopies(*engine_, {PlannedCopy::ToPc(L"E:\\KorSync\\Data\\kept.doc",
                                             L"C:\\Data\\kept.doc", 5),
                           PlannedCopy::ToPc(L"E:\\KorSync\\Data\\refused.doc",
                                             L"C:\\Data\\refused.doc", 5),
                           PlannedCopy::ToPc(L"E:\\KorSync\\Data\\new.doc",
                                             L"C:\\Data\\new.doc", 5)}),
      ElementsAre(
          CopyResult{CopyOutcome::kCopied, 0},
          CopyResult{CopyOutcome::kOldVersionNotKept, kErrorAccessDenied},
          CopyResult{CopyOutcome::kCopied, 0}));
  // new.doc had no PC file, so the hook was not asked about it; 2 is the size of the two-byte
  // contents "pc".
  EXPECT_THAT(asked, ElementsAre("kept.doc 2", "refused.doc 2"));
  EXPECT_EQ(Read(c_ / "Data/kept.doc"), "drive");
  EXPECT_EQ(Read(c_ / "Data/refused.doc"), "pc");
  EXPECT_EQ(Read(c_ / "Data/new.doc"), "drive");
}

}  // namespace
}  // namespace korvex
