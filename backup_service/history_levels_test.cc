/*
 * Tests HistoryLevels on real temporary folders reached through a fault-injecting file system.
 * Each test writes histMax.txt, puts versions at levels, and runs BackUp, which follows the
 * engine's order of first free level, stage, rotate, commit, then finish or restore. It then reads
 * back what every level holds. FailCall makes a chosen commit or move fail, so the undo paths can
 * be checked against the levels as they stood before. The last two tests cover RootOf and the
 * remove-all request that HistoryLevels inherits from HistoryStore.
 */
#include "backup_service/history_levels.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;

constexpr wchar_t kDataFolder[] = L"C:\\ProgramData\\Korvex\\ZUV\\";
constexpr wchar_t kDestination[] = L"E:\\Korvex backup\\PC1";
constexpr wchar_t kSource[] = L"C:\\Data\\report.txt";
// The backup path is the destination followed by the source path without its colon, the same
// layout that AtLevel builds on the host side.
constexpr wchar_t kBackup[] = L"E:\\Korvex backup\\PC1\\C\\Data\\report.txt";

// The scan callback sets the count to 0 and returns 0, so the locator is offered no scanned drive
// at all.
DriveLocator NoDrives() {
  return DriveLocator(
      [](uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives>) {
        count = 0;
        return 0;
      });
}

// A private machine root: C: is <root>/drive_c, E: is <root>/drive_e, and
// every call goes through a fault-injecting layer over the real files.
class HistoryLevelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so `pattern` holds the created folder's name only
    // after the call succeeds.
    char pattern[] = "/tmp/korvex-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Set before the file system objects are made below, and unset in TearDown only after they are
    // gone.
    setenv("KORVEX_ROOT", pattern, 1);
    c_ = root_ / "drive_c";
    e_ = root_ / "drive_e";
    fs::create_directories(c_ / "ProgramData" / "Korvex" / "ZUV");
    fs::create_directories(e_);
    // One mounts line has the drive text, a TAB, the host folder and the drive kind, each field
    // separated by a TAB.
    std::ofstream(root_ / "mounts") << "E:\t" << e_.string() << "\tfixed\n";
    real_ = posix::NewPosixFileSystem(nullptr);
    // The fault-injecting layer gets a raw pointer to real_ and does not own it, so real_ must
    // outlive files_.
    files_ = std::make_unique<FaultInjectingFileSystem>(real_.get());
    history_ = std::make_unique<HistoryLevels>(*files_, kDataFolder, NoDrives(),
                                               L"PC1");
  }
  void TearDown() override {
    // The objects go in the reverse order of their dependencies: history_ holds a reference to
    // *files_, and files_ wraps real_. All three are gone before the folder tree is removed.
    history_.reset();
    files_.reset();
    real_.reset();
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  // The stream truncates, so each call replaces every line written before rather than adding to
  // them.
  void SetHistoryMax(const std::string& lines) {
    std::ofstream(c_ / "ProgramData" / "Korvex" / "ZUV" / "histMax.txt")
        << lines;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path BackupRoot() const { return e_ / "Korvex backup" / "PC1"; }
  // The host file of report.txt at a level (1 = the backup itself).
  fs::path AtLevel(int n) const {
    // For n < 2 this mirrors LevelFolder: level 1 is the backup root itself.
    fs::path base =
        n < 2 ? BackupRoot()
              : BackupRoot() / "History" / ("Level" + std::to_string(n));
    return base / "C" / "Data" / "report.txt";
  }
  // What levels 1 to `count` hold, "<none>" for an empty one.
  std::vector<std::string> Levels(int count) const {
    std::vector<std::string> held;
    for (int n = 1; n <= count; ++n) held.push_back(Read(AtLevel(n)));
    return held;
  }
  // Puts the versions in place directly: versions[0] at level 1, ...
  void Plant(const std::vector<std::string>& versions) {
    for (size_t i = 0; i < versions.size(); ++i) {
      // versions[i] goes to level i + 1, so Plant({"v3", "v2"}) puts v3 in the backup copy and v2
      // at Level2.
      Write(AtLevel(static_cast<int>(i) + 1), versions[i]);
    }
  }
  // Every file below the backup root, relative to it, in order: shows
  // what a rotation left behind besides the versions.
  std::vector<std::string> FilesInBackup() const {
    std::vector<std::string> names;
    // The walk also lists names that start with a dot, so a version left moved aside or a leftover
    // staged copy would show up in the result.
    for (const auto& entry : fs::recursive_directory_iterator(BackupRoot())) {
      if (!entry.is_directory()) {
        names.push_back(fs::relative(entry.path(), BackupRoot()).string());
      }
    }
    // Sorted so that ElementsAre does not depend on the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  // One copy of the source over the backup copy in the engine's order:
  // stage, rotate, commit, then finish or restore. Returns what failed
  // ("" when nothing did).
  std::string BackUp(const std::string& content) {
    Write(c_ / "Data" / "report.txt", content);
    fs::create_directories(AtLevel(1).parent_path());  // made by the walk
    history_->Init(kDestination);
    int n = 0;
    // With no backup copy yet, n stays 0 and nothing rotates: the first backup only stages and
    // commits.
    if (fs::exists(AtLevel(1))) {
      n = history_->FirstFreeLevel(kBackup);
      if (n < 0) return "collision";
      // With every level taken, rotate into the maximum level itself. For example, with a maximum
      // of 5 and levels 1 to 5 all full, n becomes 5 and the version at Level5 is the one dropped.
      if (n == 0) n = history_->ReadMax();
    }
    std::unique_ptr<StagedCopy> staged;
    // Staging comes before rotating, so a failed stage returns before the history has been
    // touched.
    if (files_->StageCopy(kSource, kBackup, {}, {}, nullptr, &staged) !=
        kErrorSuccess) {
      return "stage";
    }
    HistoryRotation rotation;
    // n == 0 happens either when there was no backup copy or when ReadMax gave 0; in both cases
    // the rotation stays empty.
    if (n != 0 && !history_->RotateHistory(kBackup, n, &rotation)) {
      return "rotate";
    }
    if (staged->Commit() != kErrorSuccess) {
      // The rotation is empty when n was 0, and restoring an empty rotation is still expected to
      // succeed.
      EXPECT_TRUE(history_->RestoreHistory(&rotation));
      return "commit";
    }
    // Finishing is what deletes the version that a full rotation moved aside.
    EXPECT_TRUE(history_->FinishRotation(&rotation));
    return "";
  }

  fs::path root_, c_, e_;
  std::unique_ptr<FileSystem> real_;
  std::unique_ptr<FaultInjectingFileSystem> files_;
  std::unique_ptr<HistoryLevels> history_;
};

// Backups 1 to 5 fill levels 1 to 5 with v5 to v1. At the sixth, FirstFreeLevel gives 0 and
// ReadMax gives 5, so v1 is moved aside at Level5, every version shifts down one level, and
// FinishRotation deletes v1.
TEST_F(HistoryLevelsTest, SixBackupsWithMaximumFiveKeepTheFourBefore) {
  SetHistoryMax("E:\t5\n");
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(BackUp("v" + std::to_string(i)), "") << "backup " << i;
  }
  EXPECT_THAT(Levels(6),
              ::testing::ElementsAre("v6", "v5", "v4", "v3", "v2", "<none>"));
  // The dropped version v1 is gone, nothing waits beside Level5's copy.
  EXPECT_THAT(FilesInBackup(),
              ::testing::ElementsAre("C/Data/report.txt",
                                     "History/Level2/C/Data/report.txt",
                                     "History/Level3/C/Data/report.txt",
                                     "History/Level4/C/Data/report.txt",
                                     "History/Level5/C/Data/report.txt"));
}

TEST_F(HistoryLevelsTest, MaximumOfOneOrLessKeepsNoHistory) {
  // "none" reads as 0 because it has no digits. With 0 the rotation is skipped entirely, while 1
  // and -4 reach RotateHistory with n < 2, where nothing moves.
  for (const char* max : {"0", "1", "none", "-4"}) {
    SCOPED_TRACE(max);
    // Each maximum starts from an empty backup root, so the check of Level2 is not affected by an
    // earlier case.
    fs::remove_all(BackupRoot());
    SetHistoryMax(std::string("E:\t") + max + "\n");
    for (const char* version : {"a", "b", "c"}) {
      ASSERT_EQ(BackUp(version), "");
    }
    EXPECT_EQ(Read(AtLevel(1)), "c");
    EXPECT_FALSE(fs::exists(BackupRoot() / "History" / "Level2"));
  }
}

TEST_F(HistoryLevelsTest, MaximumComesFromTheDrivesLine) {
  // ParseHistoryMax keeps the first value of a duplicate key, so E: is 3, not 9. G: has no line,
  // so it gets the default of 5.
  SetHistoryMax("F:\t7\nE:\t3\nE:\t9\n");
  history_->Init(kDestination);
  EXPECT_EQ(history_->max_level(), 3);  // the first line of E: wins
  history_->Init(L"F:\\Korvex backup\\PC1");
  EXPECT_EQ(history_->max_level(), 7);
  history_->Init(L"G:\\Korvex backup\\PC1");
  EXPECT_EQ(history_->max_level(), 5);
  SetHistoryMax("G:\t2\n");
  EXPECT_EQ(history_->ReadMax(), 2);    // read afresh
  EXPECT_EQ(history_->max_level(), 5);  // until the next Init
  history_->Init(std::nullopt);         // keeps the destination
  EXPECT_EQ(history_->max_level(), 2);
  EXPECT_EQ(history_->BackupRootPath(), L"G:\\Korvex backup\\PC1");
}

// Level2 holds a file, and Level3 is a folder named like the file. FirstFreeLevel meets that
// folder on its way and returns -1 before anything is staged.
TEST_F(HistoryLevelsTest, FolderAtALevelIsANameCollisionAndNothingMoves) {
  SetHistoryMax("E:\t5\n");
  Plant({"v3", "v2"});
  fs::create_directories(AtLevel(3));  // a folder named report.txt
  EXPECT_EQ(BackUp("v4"), "collision");
  EXPECT_EQ(Levels(2), (std::vector<std::string>{"v3", "v2"}));
  EXPECT_TRUE(fs::is_directory(AtLevel(3)));

  // Asked to rotate into the folder anyway, nothing moves either.
  HistoryRotation rotation;
  // Called directly with n = 3, RotateHistory refuses before any move, so the rotation stays
  // empty.
  EXPECT_FALSE(history_->RotateHistory(kBackup, 3, &rotation));
  EXPECT_TRUE(rotation.empty());
  EXPECT_EQ(Levels(2), (std::vector<std::string>{"v3", "v2"}));
  EXPECT_TRUE(fs::is_directory(AtLevel(3)));
}

TEST_F(HistoryLevelsTest, FailedCommitPutsEveryLevelBack) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // levels 1 to 3
  };
  // With a maximum of 3, the first case rotates into free level 3. In the second, FirstFreeLevel
  // gives 0, ReadMax gives 3, and v1 is moved aside within Level3 until RestoreHistory brings it
  // back.
  const Case cases[] = {
      {"a free level", {"v2", "v1", "<none>"}},
      {"every level taken", {"v3", "v2", "v1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(BackupRoot());
    SetHistoryMax("E:\t3\n");
    for (size_t i = 0; i < c.before.size(); ++i) {
      if (c.before[i] != "<none>") Write(AtLevel(int(i) + 1), c.before[i]);
    }
    // The first commit-copy call fails, after the rotation has already happened, so RestoreHistory
    // must undo it.
    files_->FailCall(FileOperation::kCommitCopy, 1, kErrorAccessDenied);
    EXPECT_EQ(BackUp("new"), "commit");
    EXPECT_EQ(Levels(3), c.before);
    // Nothing moved aside is left, and the staged copy is gone.
    EXPECT_EQ(FilesInBackup().size(), c.before[2] == "<none>" ? 2u : 3u);
  }
}

TEST_F(HistoryLevelsTest, FailedMoveDuringRotationUndoesTheMovesMade) {
  struct Case {
    const char* name;
    std::string max;
    int failing_move;  // counted from the first move of the rotation
  };
  const Case cases[] = {
      // Level3 to Level4 is done, Level2 to Level3 fails.
      {"shift into a free level", "5", 2},
      // Level3 is moved aside, Level2 to Level3 is done, the backup copy
      // to Level2 fails.
      {"shift with every level taken", "3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(BackupRoot());
    SetHistoryMax("E:\t" + c.max + "\n");
    Plant({"v3", "v2", "v1"});
    files_->FailCall(FileOperation::kMoveFile, c.failing_move,
                     kErrorAccessDenied);
    EXPECT_EQ(BackUp("v4"), "rotate");
    // Cleared so that the fault set for this case cannot reach the next one.
    files_->ClearFaults();
    EXPECT_THAT(Levels(4), ::testing::ElementsAre("v3", "v2", "v1", "<none>"));
    // Nothing moved aside is left, and the staged copy went with the
    // failure.
    EXPECT_THAT(FilesInBackup(),
                ::testing::ElementsAre("C/Data/report.txt",
                                       "History/Level2/C/Data/report.txt",
                                       "History/Level3/C/Data/report.txt"));
  }
}

TEST_F(HistoryLevelsTest, RotationReachesLevelsTooLongForTheOrdinaryForm) {
  SetHistoryMax("E:\t3\n");
  // The backup copy's path stays under 260 characters, its level path not.
  const std::wstring deep(200, L'd');
  const std::wstring backup =
      std::wstring(kDestination) + L"\\C\\" + deep + L"\\f.txt";
  ASSERT_LT(backup.size(), 260u);
  const fs::path host = BackupRoot() / "C" / std::string(200, 'd') / "f.txt";
  Write(host, "old");
  history_->Init(kDestination);
  // Only the backup copy exists, so level 2 is the first free level.
  ASSERT_EQ(history_->FirstFreeLevel(backup), 2);
  HistoryRotation rotation;
  ASSERT_TRUE(history_->RotateHistory(backup, 2, &rotation));
  const fs::path level2 = BackupRoot() / "History" / "Level2" / "C" /
                          std::string(200, 'd') / "f.txt";
  EXPECT_EQ(Read(level2), "old");
  EXPECT_FALSE(fs::exists(host));
  // Restoring moves the version back from the long Level2 path to the host file.
  EXPECT_TRUE(history_->RestoreHistory(&rotation));
  EXPECT_EQ(Read(host), "old");
  EXPECT_FALSE(fs::exists(level2));
}

TEST_F(HistoryLevelsTest, TrimRemovesTheLevelsAboveTheMaximumUpToLevel10) {
  struct Case {
    const char* histmax;
    bool all;
    std::vector<int> present;
    std::vector<int> kept;
  };
  const std::vector<int> every = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      {"E:\t3\n", false, {2, 3, 4, 5, 9, 10, 12}, {2, 3, 12}},
      {"E:\t3\n", true, {2, 3, 4, 5, 9, 10, 12}, {12}},
      {"E:\t3\n", false, every, {2, 3, 11, 12}},
      {"E:\t3\n", true, every, {11, 12}},
      // A maximum above 10 leaves every level; one of 10 only the others.
      {"E:\t15\n", false, every, every},
      {"E:\t10\n", false, every, every},
      {"E:\t9\n", false, every, {2, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.histmax) + (c.all ? " all" : ""));
    fs::remove_all(BackupRoot());
    SetHistoryMax(c.histmax);
    Write(AtLevel(1), "current");
    for (int n : c.present) Write(AtLevel(n), "old");
    // A folder whose name only resembles a level folder must survive every trim.
    fs::create_directories(BackupRoot() / "History" / "Level05");  // not ours
    history_->Init(kDestination);
    EXPECT_TRUE(history_->TrimHistory(c.all));
    std::vector<int> kept;
    for (int n = 2; n <= 12; ++n) {
      // Three steps up from report.txt (past Data and C) reach the level folder itself, which is
      // what a trim removes.
      if (fs::exists(AtLevel(n).parent_path().parent_path().parent_path())) {
        kept.push_back(n);
      }
    }
    // In the first case, with a maximum of 3, levels 4, 5, 9 and 10 go, while 2, 3 and 12 (above
    // 10) stay.
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(Read(AtLevel(1)), "current");
    for (int n : c.kept) EXPECT_EQ(Read(AtLevel(n)), "old") << n;
    EXPECT_TRUE(fs::exists(BackupRoot() / "History" / "Level05"));
  }
}

TEST_F(HistoryLevelsTest, TrimWithoutHistoryFolderHasNothingToDo) {
  history_->Init(kDestination);
  EXPECT_TRUE(history_->TrimHistory(true));
  // A HistoryLevels that was never given a destination has an empty root, so a trim reports
  // failure.
  HistoryLevels unset(*files_, kDataFolder, NoDrives(), L"PC1");
  EXPECT_FALSE(unset.TrimHistory(true));  // no destination: no root
}

TEST_F(HistoryLevelsTest, FoldersAndLevelPaths) {
  history_->Init(kDestination);
  std::wstring folder;
  ASSERT_TRUE(history_->HistoryFolder(&folder));
  EXPECT_EQ(folder, L"E:\\Korvex backup\\PC1\\History");
  EXPECT_EQ(history_->LevelFolder(1), L"E:\\Korvex backup\\PC1");
  EXPECT_EQ(history_->LevelFolder(10),
            L"E:\\Korvex backup\\PC1\\History\\Level10");

  struct Case {
    const wchar_t* path;
    int level;
    const wchar_t* expected;
  };
  // The root is matched ignoring letter case, and "PC1" as a mere prefix of the component "PC10"
  // does not place the path below the root.
  const Case cases[] = {
      {kBackup, 0, kBackup},
      {kBackup, 1, kBackup},
      {kBackup, 2,
       L"E:\\Korvex backup\\PC1\\History\\Level2\\C\\Data\\report.txt"},
      {L"e:\\Korvex backup\\PC1\\x", 3,
       L"E:\\Korvex backup\\PC1\\History\\Level3\\x"},
      {L"E:\\Korvex backup\\PC10\\x", 2, L""},  // beside the root, not in it
      {L"E:\\x", 2, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history_->LevelPath(c.path, c.level), c.expected)
        << c.path << " " << c.level;
  }

  HistoryLevels unset(*files_, kDataFolder, NoDrives(), L"PC1");
  EXPECT_FALSE(unset.HistoryFolder(&folder));
  EXPECT_EQ(unset.LevelPath(kBackup, 2), L"");
}

// Scanning from index 2 steps over the leading double backslash of a network path, so
// "\\srv\share\x" gives "\\srv\share".
TEST(HistoryStoreTest, RootOfTakesTheFirstTwoComponents) {
  struct Case {
    const wchar_t* path;
    bool found;
    const wchar_t* root;
  };
  const Case cases[] = {
      {L"E:\\Korvex backup\\PC1\\C\\x", true, L"E:\\Korvex backup"},
      {L"E:\\Korvex backup\\PC1", true, L"E:\\Korvex backup"},
      {L"E:\\Korvex backup", false, L""},
      {L"\\\\srv\\share\\x", true, L"\\\\srv\\share"},
      {L"", false, L""},
  };
  std::unique_ptr<FileSystem> files = posix::NewPosixFileSystem(nullptr);
  HistoryLevels history(*files, L"", NoDrives(), L"PC1");
  for (const Case& c : cases) {
    // Preset to "old" to show that RootOf clears the root even when it finds none.
    std::wstring root = L"old";
    EXPECT_EQ(history.RootOf(c.path, &root), c.found) << c.path;
    EXPECT_EQ(root, c.root) << c.path;
  }
}

TEST(HistoryStoreTest, RemoveAllRequestIsTakenOnce) {
  std::unique_ptr<FileSystem> files = posix::NewPosixFileSystem(nullptr);
  HistoryLevels history(*files, L"", NoDrives(), L"PC1");
  EXPECT_EQ(history.TakeRemoveAll(), 0);
  // The second call finds the flag already 1 and changes nothing, so only one request is counted.
  history.SetRemoveAll();
  history.SetRemoveAll();
  EXPECT_EQ(history.TakeRemoveAll(), 1);
  EXPECT_EQ(history.TakeRemoveAll(), 0);
}

}  // namespace
}  // namespace korvex
