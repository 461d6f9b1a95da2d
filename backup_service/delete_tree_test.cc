/*
 * Runs DeleteTree on real files under a temporary machine root, where drive C: maps onto a folder,
 * and checks both the returned result and what is left on disk. A fault-injecting wrapper around
 * the same file system makes one deletion or one listing fail. With it the tests show that such a
 * failure makes the result false while the rest of the tree is still removed.
 */
#include "backup_service/delete_tree.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/posix/posix_file_system.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;

// Real files under a private machine root: C: is <root>/drive_c.
class DeleteTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-tree-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The C: paths given to DeleteTree resolve under this root through the variable.
    setenv("KORVEX_ROOT", pattern, 1);
    drive_c_ = root_ / "drive_c";
    fs::create_directories(drive_c_);
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  void TearDown() override {
    // The file system is released first. Owner permissions are then added back on the root so that
    // remove_all can clear it whatever a test changed.
    files_.reset();
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  static void WriteFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "content";
  }

  fs::path root_;
  fs::path drive_c_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(DeleteTreeTest, RemovesAFolderWithEverythingInIt) {
  WriteFile(drive_c_ / "Level4" / "C" / "Data" / "a.txt");
  WriteFile(drive_c_ / "Level4" / "C" / "Data" / ".hidden");
  WriteFile(drive_c_ / "Level4" / "b.txt");
  fs::create_directories(drive_c_ / "Level4" / "empty");
  WriteFile(drive_c_ / "Level3" / "kept.txt");

  // The hidden file and the empty folder must go as well, and the untouched Level3 shows the
  // deletion stays inside the named folder.
  EXPECT_TRUE(DeleteTree(*files_, L"C:\\Level4"));
  EXPECT_FALSE(fs::exists(drive_c_ / "Level4"));
  EXPECT_TRUE(fs::exists(drive_c_ / "Level3" / "kept.txt"));
}

TEST_F(DeleteTreeTest, RemovesATreeWhosePathsPassTheOrdinaryLimit) {
  // 12 levels of 60-character names: the deepest paths reach about 750
  // characters, far past 260.
  fs::path host = drive_c_ / "History";
  const std::string name(60, 'n');
  for (int depth = 0; depth < 12; ++depth) {
    host /= name + std::to_string(depth);
    WriteFile(host / "file.txt");
  }
  // Guards the premise: a shallower tree would no longer exercise paths past the ordinary limit.
  ASSERT_GT(host.string().size(), 700u);

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\History"));
  EXPECT_FALSE(fs::exists(drive_c_ / "History"));
}

TEST_F(DeleteTreeTest, RemovesATreeGivenInTheLongForm) {
  WriteFile(drive_c_ / "tree" / "sub" / "file.txt");
  // The long-form prefix names the same C:\tree.
  EXPECT_TRUE(DeleteTree(*files_, L"\\\\?\\C:\\tree"));
  EXPECT_FALSE(fs::exists(drive_c_ / "tree"));
}

TEST_F(DeleteTreeTest, RemovesALinkToAFolderOutsideWithoutFollowingIt) {
  WriteFile(drive_c_ / "outside" / "precious.txt");
  WriteFile(drive_c_ / "outside" / "sub" / "precious2.txt");
  WriteFile(drive_c_ / "tree" / "file.txt");
  // A folder link, a file link and a dangling link inside the tree must each go as links, leaving
  // their targets under outside in place.
  fs::create_directory_symlink(drive_c_ / "outside",
                               drive_c_ / "tree" / "link");
  fs::create_symlink(drive_c_ / "outside" / "precious.txt",
                     drive_c_ / "tree" / "file_link");
  fs::create_symlink(drive_c_ / "nowhere", drive_c_ / "tree" / "dangling");

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\tree"));
  // symlink_status does not follow links, so a leftover dangling link would still count as present
  // here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(drive_c_ / "tree")));
  EXPECT_TRUE(fs::exists(drive_c_ / "outside" / "precious.txt"));
  EXPECT_TRUE(fs::exists(drive_c_ / "outside" / "sub" / "precious2.txt"));
}

TEST_F(DeleteTreeTest, ATreeThatIsALinkGoesAsTheLink) {
  WriteFile(drive_c_ / "outside" / "precious.txt");
  fs::create_directory_symlink(drive_c_ / "outside", drive_c_ / "Level5");

  // The named path is itself a link, and only the link goes, not the folder it points to.
  EXPECT_TRUE(DeleteTree(*files_, L"C:\\Level5"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(drive_c_ / "Level5")));
  EXPECT_TRUE(fs::exists(drive_c_ / "outside" / "precious.txt"));
}

TEST_F(DeleteTreeTest, AReadOnlyFileStaysAndTheResultSaysSo) {
  WriteFile(drive_c_ / "tree" / "a" / "locked.txt");
  WriteFile(drive_c_ / "tree" / "a" / "other.txt");
  WriteFile(drive_c_ / "tree" / "b" / "gone.txt");
  // The file is left read-only for everyone. It must stay and make the result false while its
  // sibling and the whole b branch go; folder a remains because it is not empty.
  fs::permissions(
      drive_c_ / "tree" / "a" / "locked.txt",
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  EXPECT_FALSE(DeleteTree(*files_, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(drive_c_ / "tree" / "a" / "locked.txt"));
  EXPECT_FALSE(fs::exists(drive_c_ / "tree" / "a" / "other.txt"));
  EXPECT_FALSE(fs::exists(drive_c_ / "tree" / "b"));
}

TEST_F(DeleteTreeTest, NothingToDeleteIsNotSuccess) {
  WriteFile(drive_c_ / "file.txt");
  // Both a missing path and a plain file give false, and the file is not deleted.
  EXPECT_FALSE(DeleteTree(*files_, L"C:\\missing"));
  EXPECT_FALSE(DeleteTree(*files_, L"C:\\file.txt"));
  EXPECT_TRUE(fs::exists(drive_c_ / "file.txt"));
}

TEST_F(DeleteTreeTest, AFailedDeletionIsReportedAndTheRestStillGoes) {
  WriteFile(drive_c_ / "tree" / "a.txt");
  WriteFile(drive_c_ / "tree" / "b.txt");
  WriteFile(drive_c_ / "tree" / "sub" / "c.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // Only the deletion of a.txt is made to fail, with a sharing violation. b.txt and the sub folder
  // must still be removed.
  faulty.FailCall(FileOperation::kDeleteFile, 1, kErrorSharingViolation, 1,
                  L"a.txt");

  EXPECT_FALSE(DeleteTree(faulty, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(drive_c_ / "tree" / "a.txt"));
  EXPECT_FALSE(fs::exists(drive_c_ / "tree" / "b.txt"));
  EXPECT_FALSE(fs::exists(drive_c_ / "tree" / "sub"));
}

TEST_F(DeleteTreeTest, AFolderThatCannotBeListedIsReported) {
  WriteFile(drive_c_ / "tree" / "sub" / "c.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // Listing sub is refused, so c.txt is never reached and stays on disk, and the result reports
  // the failure.
  faulty.FailCall(FileOperation::kFindFirst, 1, kErrorAccessDenied, 1, L"sub");

  EXPECT_FALSE(DeleteTree(faulty, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(drive_c_ / "tree" / "sub" / "c.txt"));
}

}  // namespace
}  // namespace korvex
