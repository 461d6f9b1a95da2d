#include "fileops/folder_tree.h"

#include <filesystem>
#include <string>

#include "fileops/fileops_test_fixture.h"
#include "fileops/path_lookup.h"
#include "gtest/gtest.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;

using FolderTreeTest = FileOpsTest;

TEST_F(FolderTreeTest, CreateFolderLongMakesMissingParents) {
  EXPECT_TRUE(CreateFolderLong(*files_, L"C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(c_ / "a" / "b" / "c"));
  // An existing folder gives false; callers look first.
  EXPECT_FALSE(CreateFolderLong(*files_, L"C:\\a\\b\\c"));
  // CreateParents follows a failed creation: an existing parent is false.
  EXPECT_FALSE(CreateParents(*files_, L"C:\\a\\b\\c\\d"));
  EXPECT_TRUE(CreateParents(*files_, L"C:\\a\\x\\y\\z"));
  EXPECT_TRUE(fs::is_directory(c_ / "a" / "x" / "y"));
  EXPECT_FALSE(fs::exists(c_ / "a" / "x" / "y" / "z"));
  EXPECT_FALSE(CreateParents(*files_, L"nobackslash"));
  // Nothing above the drive root is tried.
  EXPECT_FALSE(CreateParents(*files_, L"C:\\top"));
}

TEST_F(FolderTreeTest, CreateFolderLongMakesFoldersBeyondTheOrdinaryLimit) {
  fs::path host;
  std::wstring folder = LongFolder(400, &host);
  fs::create_directories(c_ / "deep");
  EXPECT_TRUE(CreateFolderLong(*files_, folder));
  EXPECT_TRUE(fs::is_directory(c_ / host));
  EXPECT_TRUE(IsDirectoryLong(*files_, folder));
}

TEST_F(FolderTreeTest, CreateFolderLongFailsOnADriveThatIsNotThere) {
  EXPECT_FALSE(CreateFolderLong(*files_, L"Q:\\a\\b"));
}

TEST_F(FolderTreeTest, CreateFolderLongReportsARefusedCreation) {
  FaultInjectingFileSystem faulty(files_.get());
  faulty.FailCall(FileOperation::kCreateDirectory, 1, kErrorAccessDenied,
                  /*times=*/100, L"C:\\locked");
  EXPECT_FALSE(CreateFolderLong(faulty, L"C:\\locked\\b"));
  EXPECT_FALSE(fs::exists(c_ / "locked"));
}

TEST_F(FolderTreeTest, EnsureParentFolderMakesTheFolderOfAFile) {
  EXPECT_TRUE(EnsureParentFolder(*files_, L"C:\\a\\b\\file.txt"));
  EXPECT_TRUE(fs::is_directory(c_ / "a" / "b"));
  EXPECT_TRUE(EnsureParentFolder(*files_, L"C:\\a\\b\\file.txt"));
  EXPECT_FALSE(EnsureParentFolder(*files_, L"file.txt"));
  EXPECT_FALSE(EnsureParentFolder(*files_, L"Q:\\a\\file.txt"));
}

TEST_F(FolderTreeTest, EnsureParentFolderAcceptsFoldersPastTheOrdinaryLimit) {
  // History levels add their folder names to a backup path; a version whose
  // folder passes 260 characters must still find its folder.
  fs::path host;
  std::wstring folder = LongFolder(300, &host);
  EXPECT_TRUE(EnsureParentFolder(*files_, folder + L"\\file.txt"));
  EXPECT_TRUE(fs::is_directory(c_ / host));
}

}  // namespace
}  // namespace korvex
