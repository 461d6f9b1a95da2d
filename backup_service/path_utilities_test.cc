/*
 * Tests the backup's own path rules. CheckSourceFile is run over a table of paths and attribute
 * sets. SetCompression and DataFilePath run on real files in a fresh temporary machine root, where
 * drive C: is the drive_c folder. A FaultInjectingFileSystem wraps the POSIX file system to count
 * calls and make chosen ones fail.
 */
#include "backup_service/path_utilities.h"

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

// ---------------------------------------------------------------------------
// Text rules.

struct SourceCase {
  std::wstring path;
  uint32_t attributes;
  SourceCheck verdict;
};

// Worked lengths: "C:\" plus 257 units is 260 and is accepted, while plus 258 is 261 and is
// refused; "C:\" alone is only 3 units. The first UNC path has four backslashes and passes, the
// share root has three, and "\a\b\c\d" has four but lacks the leading pair.
TEST(CheckSourceFileTest, ChecksTheFormThenTheAttributesInOrder) {
  const SourceCase cases[] = {
      {L"C:\\a", 0, SourceCheck::kAccepted},
      {L"C:\\a", kFileAttributeReadOnly | kFileAttributeArchive,
       SourceCheck::kAccepted},
      {L"C:", 0, SourceCheck::kInvalid},
      {L"C:\\", 0, SourceCheck::kInvalid},
      {L"C:a\\b", 0, SourceCheck::kInvalid},
      {L"C:\\" + std::wstring(257, L'x'), 0, SourceCheck::kAccepted},
      {L"C:\\" + std::wstring(258, L'x'), 0, SourceCheck::kInvalid},
      {L"\\\\srv\\share\\a", 0, SourceCheck::kAccepted},
      {L"\\\\srv\\share", 0, SourceCheck::kInvalid},
      {L"\\a\\b\\c\\d", 0, SourceCheck::kInvalid},
      {L"C:\\a", kFileAttributeHidden, SourceCheck::kNotSupported},
      {L"C:\\a", kFileAttributeOffline, SourceCheck::kInvalid},
      {L"C:\\a", kFileAttributeSystem, SourceCheck::kNotSupported},
      {L"C:\\a", kFileAttributeEncrypted, SourceCheck::kNotSupported},
      // Hidden is tested before offline, offline before system.
      {L"C:\\a", kFileAttributeHidden | kFileAttributeOffline,
       SourceCheck::kNotSupported},
      {L"C:\\a", kFileAttributeOffline | kFileAttributeSystem,
       SourceCheck::kInvalid},
  };
  // Each case gets a fresh FindData with only its attributes set, so no case sees another's
  // fields.
  for (const SourceCase& c : cases) {
    FindData data;
    data.attributes = c.attributes;
    EXPECT_EQ(CheckSourceFile(c.path, data), c.verdict)
        << c.path << " " << c.attributes;
  }
  // The verdict kNotSupported shares its number with ResultCode::kFileNotSupported, so it can be
  // reported as that result directly.
  EXPECT_EQ(static_cast<uint32_t>(SourceCheck::kNotSupported), 0x1003u);
}

// ---------------------------------------------------------------------------
// Operations on real files under a private machine root: C: is
// <root>/drive_c.

class PathFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern names the created folder afterwards.
    char pattern[] = "/tmp/korvex-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The machine root comes from KORVEX_ROOT; it is set before the file system is made, and C:
    // then maps to drive_c below it.
    setenv("KORVEX_ROOT", pattern, 1);
    drive_c_ = root_ / "drive_c";
    fs::create_directories(drive_c_);
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  void TearDown() override {
    // The file system is released before the folder it works in is removed.
    files_.reset();
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  void WriteFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "content";
  }

  fs::path root_;
  fs::path drive_c_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(PathFilesTest, SetCompressionLeavesSharePathsAlone) {
  FaultInjectingFileSystem faulty(files_.get());
  // Both paths are refused on their text alone: the zero call counts below show that no file
  // system call is made for them.
  EXPECT_FALSE(SetCompression(faulty, L"\\\\srv\\share\\file", true));
  EXPECT_FALSE(SetCompression(faulty, L"C", true));
  EXPECT_EQ(faulty.CallCount(FileOperation::kGetFileInfo), 0);
  EXPECT_EQ(faulty.CallCount(FileOperation::kSetCompression), 0);
}

TEST_F(PathFilesTest, SetCompressionReportsMissingFilesAndRefusals) {
  WriteFile(drive_c_ / "file.txt");
  FaultInjectingFileSystem faulty(files_.get());
  // A missing file is never "already compressed".
  EXPECT_FALSE(SetCompression(faulty, L"C:\\missing.txt", true));
  EXPECT_FALSE(SetCompression(faulty, L"C:\\missing.txt", false));
  // Nothing to switch: the file is not compressed.
  EXPECT_TRUE(SetCompression(faulty, L"C:\\file.txt", false));
  EXPECT_EQ(faulty.CallCount(FileOperation::kSetCompression), 0);
  // A volume that refuses compression.
  faulty.FailCall(FileOperation::kSetCompression, 1, kErrorInvalidFunction);
  EXPECT_FALSE(SetCompression(faulty, L"C:\\file.txt", true));
}

TEST_F(PathFilesTest, DataFilePathIsBelowTheCommonApplicationDataFolder) {
  EXPECT_EQ(DataFilePath(*files_, L"\\Korvex\\ZUV\\log"),
            L"C:\\ProgramData\\Korvex\\ZUV\\log");
  // The folder itself is made when missing.
  EXPECT_TRUE(fs::is_directory(drive_c_ / "ProgramData"));
}

TEST_F(PathFilesTest, DataFilePathIsEmptyWhenTheFolderCannotBeMade) {
  // With drive_c gone, drive C: itself is missing, so the data folder cannot be created.
  fs::remove_all(drive_c_);
  EXPECT_EQ(DataFilePath(*files_, L"\\Korvex\\ZUV\\log"), L"");
}

}  // namespace
}  // namespace korvex
