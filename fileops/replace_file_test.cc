/*
 * Tests ReplaceFileContent on the fixture's C: drive and, through FaultInjectingFileSystem, with
 * failures at chosen operations, checking both the content and that no temporary is left.
 */
#include "fileops/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileops/fileops_test_fixture.h"
#include "gtest/gtest.h"
#include "platform/testing/fault_injecting_file_system.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::FileOperation;

using ReplaceFileTest = FileOpsTest;

TEST_F(ReplaceFileTest, WritesANewFileAndReplacesAnOldOneWhole) {
  ASSERT_EQ(ReplaceFileContent(*files_, L"C:\\state", "first"), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "state"), "first");
  ASSERT_EQ(ReplaceFileContent(*files_, L"C:\\state", "2"), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "state"), "2");
  // Empty content still replaces the file, leaving it empty.
  ASSERT_EQ(ReplaceFileContent(*files_, L"C:\\state", ""), kErrorSuccess);
  EXPECT_EQ(Read(c_ / "state"), "");
  // After success the temporary has been moved onto the file, so its name no longer exists.
  EXPECT_FALSE(fs::exists(c_ / ".korvex-new-state"));
  // The prefix goes before the last component only, even when that name already starts with a dot.
  EXPECT_EQ(ReplacementPath(L"E:\\KorSync\\x\\.colstatus"),
            L"E:\\KorSync\\x\\.korvex-new-.colstatus");
}

// The replacement is a new inode: it must carry what the old one carried,
// or a drive's hidden file turns visible and a file that the group could
// write becomes root's alone.
TEST_F(ReplaceFileTest, KeepsAttributesModeAndOwner) {
  fs::path file = Put("config", "old");
  // 0664 gives the group write permission, which the replacement must keep.
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  const bool as_root = geteuid() == 0;
  // Changing the owner needs root; without it only the mode is checked.
  if (as_root) {
    ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
  }
  // Attributes are set and checked only when XattrsWork reports true.
  const bool xattrs = XattrsWork();
  const uint32_t kept = kFileAttributeHidden | kFileAttributeSystem;
  if (xattrs) {
    ASSERT_EQ(files_->SetAttributes(L"C:\\config", kept), 0u);
  }

  ASSERT_EQ(ReplaceFileContent(*files_, L"C:\\config", "new"), kErrorSuccess);
  EXPECT_EQ(Read(file), "new");
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  // lstat reads the new file itself; 07777 keeps only the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  if (as_root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  if (xattrs) {
    uint32_t attributes = 0;
    ASSERT_EQ(files_->GetAttributes(L"C:\\config", &attributes), 0u);
    // Archive is masked out, so the check holds whether or not the replacement has it set.
    EXPECT_EQ(attributes & ~kFileAttributeArchive, kept);
  }
}

TEST_F(ReplaceFileTest, RefusesWhatIsNoPlainWritableFile) {
  Put("victim", "secret");
  // The link points at a file with content, which must stay unchanged after the refusal.
  fs::create_symlink(c_ / "victim", c_ / "link");
  fs::create_directories(c_ / "folder");
  fs::path read_only = Put("read-only", "kept");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);

  for (const wchar_t* path : {L"C:\\link", L"C:\\folder", L"C:\\read-only"}) {
    SCOPED_TRACE(fs::path(path));
    // Each is refused by the attribute test before any temporary is written.
    EXPECT_EQ(ReplaceFileContent(*files_, path, "new"), kErrorAccessDenied);
  }
  EXPECT_EQ(Read(c_ / "victim"), "secret");
  EXPECT_TRUE(fs::is_symlink(c_ / "link"));
  EXPECT_EQ(Read(read_only), "kept");
  // A missing folder is not a missing file: the lookup error is passed on and nothing is created.
  EXPECT_EQ(ReplaceFileContent(*files_, L"C:\\missing\\file", "x"),
            kErrorPathNotFound);
}

// Whatever fails on the way, the old content stays whole and no temporary
// is left beside it.
TEST_F(ReplaceFileTest, AFailureAnywhereLeavesTheOldFileWhole) {
  struct Case {
    const char* what;
    FileOperation operation;
    // A non-zero disk_full_after selects SetDiskFullAfter, and the operation field is then unused.
    uint64_t disk_full_after;  // 0: the operation fails instead
  };
  const Case cases[] = {
      {"open", FileOperation::kOpenFile, 0},
      {"write", FileOperation::kWriteFile, 0},
      {"disk full half-way", FileOperation::kCount, 1000},
      {"rename", FileOperation::kMoveFile, 0},
  };
  // Old and new content differ in every byte and in length, so any mix or cut shows in the
  // comparison.
  const std::string old_content(4000, 'o');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put rewrites the file each round, so each case starts from the old content.
    Put("config", old_content);
    // A fresh wrapper per case keeps one case's planned failure from reaching the next.
    FaultInjectingFileSystem faulty(files_.get());
    if (c.disk_full_after != 0) {
      faulty.SetDiskFullAfter(c.disk_full_after);
    } else {
      faulty.FailCall(c.operation, 1, kErrorWriteFault);
    }
    EXPECT_NE(ReplaceFileContent(faulty, L"C:\\config", std::string(3000, 'n')),
              kErrorSuccess);
    EXPECT_EQ(Read(c_ / "config"), old_content);
    // Checked for every case, including the failed move, which comes after the temporary is fully
    // written.
    EXPECT_FALSE(fs::exists(c_ / ".korvex-new-config"));
  }
}

}  // namespace
}  // namespace korvex
