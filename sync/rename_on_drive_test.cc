// SyncEngine::RenameOnDrive: the drive copy takes its new name as the PC
// file did.
#include <filesystem>
#include <string>

#include "sync/sync_engine_test_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class RenameOnDriveTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    SyncEngineTest::SetUp();
    fs::create_directories(c_ / "Data");
    fs::create_directories(e_ / "KorSync/Data");
    Use({L"C:\\Data"});
  }
  fs::path Drive(const std::string& rel) { return e_ / "KorSync/Data" / rel; }
  fs::path Pc(const std::string& rel) { return c_ / "Data" / rel; }
  DriveRenameResult Rename(const std::wstring& from, const std::wstring& to) {
    return engine_->RenameOnDrive(L"C:\\Data\\" + to, L"C:\\Data\\" + from);
  }
};

TEST_F(RenameOnDriveTest, MovesTheCopyMakingMissingLevels) {
  Put(Drive("a.txt"), "text");
  Put(Pc("new/sub/b.txt"), "text");
  const DriveRenameResult result = Rename(L"a.txt", L"new\\sub\\b.txt");
  EXPECT_EQ(result.outcome, DriveRename::kRenamed);
  EXPECT_EQ(Read(Drive("new/sub/b.txt")), "text");
  EXPECT_FALSE(fs::exists(Drive("a.txt")));
}

// A program that saves through a temporary and a rename: the drive copy
// is replaced too, a read-only one included.
TEST_F(RenameOnDriveTest, AFileReplacesAFileEvenAReadOnlyOne) {
  Put(Drive("doc.new"), "new");
  Put(Drive("doc"), "old");
  MakeReadOnly(Drive("doc"));
  Put(Pc("doc"), "new");
  EXPECT_EQ(Rename(L"doc.new", L"doc").outcome, DriveRename::kRenamed);
  EXPECT_EQ(Read(Drive("doc")), "new");
  EXPECT_FALSE(fs::exists(Drive("doc.new")));
}

TEST_F(RenameOnDriveTest, AFolderIsNeverReplaced) {
  Put(Drive("x/inside.txt"), "keep");
  Put(Drive("y"), "file");
  fs::create_directories(Pc("x"));
  const DriveRenameResult result = Rename(L"y", L"x");
  EXPECT_EQ(result.outcome, DriveRename::kFailed);
  EXPECT_EQ(result.error, kErrorAlreadyExists);
  EXPECT_EQ(Read(Drive("x/inside.txt")), "keep");
  EXPECT_EQ(Read(Drive("y")), "file");
}

TEST_F(RenameOnDriveTest, WithoutADriveCopyNothingIsDone) {
  Put(Pc("b"), "text");
  EXPECT_EQ(Rename(L"a", L"b").outcome, DriveRename::kNoDriveCopy);
  EXPECT_FALSE(fs::exists(Drive("b")));
}

// Into a name or a place the sync leaves out: the old copy goes.
TEST_F(RenameOnDriveTest, IntoALeftOutNameOrAHiddenFolderTheOldCopyGoes) {
  Put(Drive("a"), "text");
  Put(Pc("a.tmp"), "text");
  EXPECT_EQ(Rename(L"a", L"a.tmp").outcome, DriveRename::kOldRemoved);
  EXPECT_FALSE(fs::exists(Drive("a")));
  EXPECT_FALSE(fs::exists(Drive("a.tmp")));

  Put(Drive("b"), "text");
  Put(Pc("secret/b"), "text");
  Hide(Pc("secret"));
  EXPECT_EQ(Rename(L"b", L"secret\\b").outcome, DriveRename::kOldRemoved);
  EXPECT_FALSE(fs::exists(Drive("b")));
  EXPECT_FALSE(fs::exists(Drive("secret")));
}

// Renamed twice before the first was seen: the copy follows the first
// rename although its new name is gone already.
TEST_F(RenameOnDriveTest, TheCopyFollowsANameThatIsGoneAgain) {
  Put(Drive("a"), "text");
  Put(Pc("c"), "text");
  EXPECT_EQ(Rename(L"a", L"b").outcome, DriveRename::kRenamed);
  EXPECT_EQ(Rename(L"b", L"c").outcome, DriveRename::kRenamed);
  EXPECT_EQ(Read(Drive("c")), "text");
}

TEST_F(RenameOnDriveTest, NothingOutsideTheEntries) {
  Put(Drive("a"), "text");
  EXPECT_EQ(engine_->RenameOnDrive(L"C:\\Elsewhere\\a", L"C:\\Data\\a").outcome,
            DriveRename::kLeftOut);
  EXPECT_EQ(Read(Drive("a")), "text");
}

}  // namespace
}  // namespace korvex
