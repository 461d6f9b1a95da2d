/*
 * Tests of DeleteTree and DeleteTreeIn on real files under the fixture's drive_c root, with each
 * test checking both the returned result and which entries are gone or still there afterwards.
 * Links planted with std::filesystem check that a link is removed as itself and the folder it
 * points to stays whole. FaultInjectingFileSystem wraps the fixture's file system to fail or pause
 * chosen calls on chosen names, so that failure paths and a folder swapped during the walk can be
 * reached.
 */
#include "fileops/delete_tree.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fileops/fileops_test_fixture.h"
#include "gtest/gtest.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;

using DeleteTreeTest = FileOpsTest;

TEST_F(DeleteTreeTest, RemovesAFolderWithEverythingInIt) {
  WriteFile(c_ / "Level4" / "C" / "Data" / "a.txt");
  WriteFile(c_ / "Level4" / "C" / "Data" / ".hidden");
  WriteFile(c_ / "Level4" / "b.txt");
  fs::create_directories(c_ / "Level4" / "empty");
  WriteFile(c_ / "Level3" / "kept.txt");

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\Level4"));
  EXPECT_FALSE(fs::exists(c_ / "Level4"));
  EXPECT_TRUE(fs::exists(c_ / "Level3" / "kept.txt"));
}

TEST_F(DeleteTreeTest, RemovesATreeWhosePathsPassTheOrdinaryLimit) {
  // 12 levels of 60-character names: the deepest paths reach about 750
  // characters, far past 260.
  fs::path host = c_ / "History";
  const std::string name(60, 'n');
  for (int depth = 0; depth < 12; ++depth) {
    host /= name + std::to_string(depth);
    WriteFile(host / "file.txt");
  }
  // Guards the premise: with a shorter tree the test would pass without ever needing the long path
  // form.
  ASSERT_GT(host.string().size(), 700u);

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\History"));
  EXPECT_FALSE(fs::exists(c_ / "History"));
}

TEST_F(DeleteTreeTest, RemovesATreeGivenInTheLongForm) {
  WriteFile(c_ / "tree" / "sub" / "file.txt");
  // The long form goes in as given, so the walk must join child names onto an already prefixed
  // path.
  EXPECT_TRUE(DeleteTree(*files_, L"\\\\?\\C:\\tree"));
  EXPECT_FALSE(fs::exists(c_ / "tree"));
}

TEST_F(DeleteTreeTest, RemovesALinkToAFolderOutsideWithoutFollowingIt) {
  WriteFile(c_ / "outside" / "precious.txt");
  WriteFile(c_ / "outside" / "sub" / "precious2.txt");
  WriteFile(c_ / "tree" / "file.txt");
  fs::create_directory_symlink(c_ / "outside", c_ / "tree" / "link");
  fs::create_symlink(c_ / "outside" / "precious.txt",
                     c_ / "tree" / "file_link");
  // A dangling link has no target to follow, so only deleting it as the link lets the tree removal
  // succeed.
  fs::create_symlink(c_ / "nowhere", c_ / "tree" / "dangling");

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\tree"));
  // symlink_status looks at the entry itself; fs::exists on a leftover link would follow it and
  // report the outside folder instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(c_ / "tree")));
  EXPECT_TRUE(fs::exists(c_ / "outside" / "precious.txt"));
  EXPECT_TRUE(fs::exists(c_ / "outside" / "sub" / "precious2.txt"));
}

TEST_F(DeleteTreeTest, ATreeThatIsALinkGoesAsTheLink) {
  WriteFile(c_ / "outside" / "precious.txt");
  fs::create_directory_symlink(c_ / "outside", c_ / "Level5");

  EXPECT_TRUE(DeleteTree(*files_, L"C:\\Level5"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(c_ / "Level5")));
  EXPECT_TRUE(fs::exists(c_ / "outside" / "precious.txt"));
}

TEST_F(DeleteTreeTest, AReadOnlyFileStaysAndTheResultSaysSo) {
  WriteFile(c_ / "tree" / "a" / "locked.txt");
  WriteFile(c_ / "tree" / "a" / "other.txt");
  WriteFile(c_ / "tree" / "b" / "gone.txt");
  // Clearing every write bit makes locked.txt read-only, and DeleteTree has no option to clear
  // that.
  fs::permissions(c_ / "tree" / "a" / "locked.txt", fs::perms::owner_read |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);

  // False because a and tree stay; b and the other file still go, since a failure never stops the
  // walk.
  EXPECT_FALSE(DeleteTree(*files_, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(c_ / "tree" / "a" / "locked.txt"));
  EXPECT_FALSE(fs::exists(c_ / "tree" / "a" / "other.txt"));
  EXPECT_FALSE(fs::exists(c_ / "tree" / "b"));
}

TEST_F(DeleteTreeTest, BelowAnOpenFolderReadOnlyEntriesGoWhenAsked) {
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec |
                         fs::perms::group_read | fs::perms::others_read;
  WriteFile(c_ / "tree" / "a" / "locked.txt");
  WriteFile(c_ / "tree" / "a" / "other.txt");
  fs::permissions(c_ / "tree" / "a" / "locked.txt", read_only);
  // Folder a is read-only too, so its removal on the way back up also needs RemoveEntry's retry
  // with the attribute cleared.
  fs::permissions(c_ / "tree" / "a", read_only);
  std::unique_ptr<Folder> c;
  ASSERT_EQ(files_->OpenFolder(L"C:\\", &c), kErrorSuccess);

  // The designated initializer sets read_only_too, so both locked.txt and a go and the whole tree
  // is gone.
  EXPECT_TRUE(DeleteTreeIn(*c, L"tree", {.read_only_too = true}));
  EXPECT_FALSE(fs::exists(c_ / "tree"));

  // One that still cannot go gets its read-only attribute back.
  WriteFile(c_ / "kept" / "locked.txt");
  fs::permissions(c_ / "kept" / "locked.txt", read_only);
  FaultInjectingFileSystem faulty(files_.get());
  // The injected sharing violation must land on the retry made after the attribute is cleared;
  // only then does RemoveEntry put the attribute back, which the owner_write check below sees.
  faulty.FailCall(FileOperation::kDeleteFile, 2, kErrorSharingViolation, 1,
                  L"locked.txt");
  ASSERT_EQ(faulty.OpenFolder(L"C:\\", &c), kErrorSuccess);
  EXPECT_FALSE(DeleteTreeIn(*c, L"kept", {.read_only_too = true}));
  EXPECT_EQ(fs::status(c_ / "kept" / "locked.txt").permissions() &
                fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(DeleteTreeTest, NothingToDeleteIsNotSuccess) {
  WriteFile(c_ / "file.txt");
  // A missing path and a file both fail the existence and folder check before anything is touched.
  EXPECT_FALSE(DeleteTree(*files_, L"C:\\missing"));
  EXPECT_FALSE(DeleteTree(*files_, L"C:\\file.txt"));
  EXPECT_TRUE(fs::exists(c_ / "file.txt"));
}

TEST_F(DeleteTreeTest, AFailedDeletionIsReportedAndTheRestStillGoes) {
  WriteFile(c_ / "tree" / "a.txt");
  WriteFile(c_ / "tree" / "b.txt");
  WriteFile(c_ / "tree" / "sub" / "c.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // The first delete of a.txt fails; b.txt and the sub folder still go, and only the removal of
  // tree itself fails.
  faulty.FailCall(FileOperation::kDeleteFile, 1, kErrorSharingViolation, 1,
                  L"a.txt");

  EXPECT_FALSE(DeleteTree(faulty, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(c_ / "tree" / "a.txt"));
  EXPECT_FALSE(fs::exists(c_ / "tree" / "b.txt"));
  EXPECT_FALSE(fs::exists(c_ / "tree" / "sub"));
}

TEST_F(DeleteTreeTest, AFolderThatCannotBeListedIsReported) {
  WriteFile(c_ / "tree" / "sub" / "c.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // With the listing of sub refused, OpenLevel returns no entries, so c.txt stays, sub cannot be
  // removed and neither can tree.
  faulty.FailCall(FileOperation::kFindFirst, 1, kErrorAccessDenied, 1, L"sub");

  EXPECT_FALSE(DeleteTree(faulty, L"C:\\tree"));
  EXPECT_TRUE(fs::exists(c_ / "tree" / "sub" / "c.txt"));
}

// The folder form: every entry reached from an open folder. Whatever stands
// at the name, a link goes as the link and the outside folder stays whole.
TEST_F(DeleteTreeTest, BelowAnOpenFolderALinkGoesAsItself) {
  // Each case plants its own layout under History, and every case must end with Level7 gone and
  // outside untouched.
  struct Case {
    const char* what;
    std::function<void(const fs::path& history)> plant;
  };
  const Case cases[] = {
      {"the entry is a link to a folder",
       [&](const fs::path& h) {
         fs::create_directory_symlink(c_ / "outside", h / "Level7");
       }},
      {"a link to a folder inside the tree",
       [&](const fs::path& h) {
         WriteFile(h / "Level7" / "C" / "a.txt");
         fs::create_directory_symlink(c_ / "outside", h / "Level7" / "C" / "x");
       }},
      {"a link to a file inside the tree",
       [&](const fs::path& h) {
         WriteFile(h / "Level7" / "b.txt");
         fs::create_symlink(c_ / "outside" / "precious.txt",
                            h / "Level7" / "p");
       }},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case that produced it, since all cases share one test body.
    SCOPED_TRACE(c.what);
    const fs::path history = c_ / "History";
    // Starts each case from an empty History, so a leftover from the previous case cannot decide
    // the result.
    fs::remove_all(history);
    fs::create_directories(history);
    WriteFile(c_ / "outside" / "precious.txt");
    WriteFile(c_ / "outside" / "sub" / "deep.txt");
    c.plant(history);
    std::unique_ptr<Folder> folder;
    ASSERT_EQ(files_->OpenFolder(L"C:\\History", &folder), kErrorSuccess);

    // Default options: no read-only handling is needed here, and none of the outcomes depend on
    // it.
    EXPECT_TRUE(DeleteTreeIn(*folder, L"Level7"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(history / "Level7")));
    EXPECT_TRUE(fs::exists(c_ / "outside" / "precious.txt"));
    EXPECT_TRUE(fs::exists(c_ / "outside" / "sub" / "deep.txt"));
  }
}

// A folder swapped for a link while the delete runs is never entered: the
// delete reaches it from the folder it holds open and refuses the link.
TEST_F(DeleteTreeTest, BelowAnOpenFolderASwapDuringTheDeleteIsNotFollowed) {
  WriteFile(c_ / "outside" / "precious.txt");
  WriteFile(c_ / "tree" / "sub" / "a.txt");
  WriteFile(c_ / "tree" / "b.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // While the delete opens sub, the hook moves the real folder away and puts a link to outside in
  // its place.
  faulty.PauseCall(
      FileOperation::kOpenFolder, 1,
      [&] {
        fs::rename(c_ / "tree" / "sub", c_ / "moved");
        fs::create_directory_symlink(c_ / "outside", c_ / "tree" / "sub");
      },
      L"sub");
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(faulty.OpenFolder(L"C:\\", &folder), kErrorSuccess);

  // Tree's listing saw sub as a real folder, but the open refuses the link, so sub stays and the
  // result is false.
  EXPECT_FALSE(DeleteTreeIn(*folder, L"tree"));
  EXPECT_TRUE(fs::exists(c_ / "outside" / "precious.txt"));
  // The moved folder keeps a.txt: the delete never held it open, so nothing in it was reached.
  EXPECT_TRUE(fs::exists(c_ / "moved" / "a.txt"));
  // b.txt was deleted while tree's own entries were emptied, before the swap.
  EXPECT_FALSE(fs::exists(c_ / "tree" / "b.txt"));
}

TEST_F(DeleteTreeTest, BelowAnOpenFolderDeepTreesAndMissingNames) {
  fs::path host = c_ / "tree";
  for (int depth = 0; depth < 12; ++depth) {
    host /= std::string(60, 'n') + std::to_string(depth);
    WriteFile(host / "file.txt");
  }
  WriteFile(c_ / "tree" / "ro" / "locked.txt");
  fs::permissions(c_ / "tree" / "ro" / "locked.txt", fs::perms::owner_read);
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(files_->OpenFolder(L"C:\\", &folder), kErrorSuccess);

  // A missing name fails the first EntryInfo call and returns false at once.
  EXPECT_FALSE(DeleteTreeIn(*folder, L"missing"));
  // The read-only file stays, with the folders above it.
  EXPECT_FALSE(DeleteTreeIn(*folder, L"tree"));
  EXPECT_TRUE(fs::exists(c_ / "tree" / "ro" / "locked.txt"));
  // The twelve-level branch goes completely even though the ro branch, with tree above it, stays.
  EXPECT_FALSE(fs::exists(c_ / "tree" / (std::string(60, 'n') + "0")));
}

}  // namespace
}  // namespace korvex
