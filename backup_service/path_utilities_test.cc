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

struct LongPathCase {
  std::wstring path;
  std::wstring long_form;
};

TEST(ToLongPathTest, GivesTheLongFormOfDriveAndSharePathsOnly) {
  const LongPathCase cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {L"e:", L"\\\\?\\e:"},
      {L"\\\\srv\\share\\a", L"\\\\?\\UNC\\srv\\share\\a"},
      // Already long: a second prefix would name another path.
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"},
      {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
      // A relative path must not turn into a share named after its first
      // folder.
      {L"a\\b\\c", L""},
      {L"\\a\\b", L""},
      {L"a", L""},
      {L"", L""},
  };
  for (const LongPathCase& c : cases) {
    EXPECT_EQ(ToLongPath(c.path), c.long_form) << c.path;
  }
}

struct ValidPathCase {
  std::wstring path;
  bool valid;
};

TEST(IsValidPathTest, ChecksFormLengthAndCharacters) {
  const ValidPathCase cases[] = {
      {L"E:", true},
      {L"e:\\Data", true},
      {L"1:\\Data", false},
      {L"E", false},
      {L"", false},
      {L"E:\\a*b", true},
      {L"E:\\a?b", false},
      {L"E:\\a/b", false},
      {L"E:\\a:b", false},
      {L"E:\\a\"b", false},
      {L"E:\\a<b", false},
      {L"E:\\a>b", false},
      {L"E:\\a|b", false},
      {L"\\\\srv\\share\\a", true},  // 13 characters
      {L"\\\\srv\\shar\\a", false},  // 12 characters
      {L"\\\\?\\C:\\a", false},      // the long form is not an ordinary path
      {L"Data\\x", false},
      {L"\\Data\\xxxxxxxxxx", false},
      {L"C:\\" + std::wstring(257, L'x'), true},   // 260
      {L"C:\\" + std::wstring(258, L'x'), false},  // 261
      // Lengths count UTF-16 units: U+1F600 takes two.
      {L"C:\\" + std::wstring(255, L'x') + L"\U0001F600", true},   // 260
      {L"C:\\" + std::wstring(256, L'x') + L"\U0001F600", false},  // 261
  };
  for (const ValidPathCase& c : cases) {
    EXPECT_EQ(IsValidPath(c.path), c.valid) << c.path;
  }
}

TEST(CountBackslashesTest, StopsAtTheLimitOrTheEnd) {
  EXPECT_EQ(CountBackslashes(L"\\\\srv\\share\\a\\b", 4), 4);
  EXPECT_EQ(CountBackslashes(L"\\\\srv\\share", 4), 3);
  EXPECT_EQ(CountBackslashes(L"", 4), 0);
  EXPECT_EQ(CountBackslashes(L"\\\\\\", 0), 0);
}

struct ShareRootCase {
  std::wstring path;
  bool found;
  std::wstring root;
};

TEST(UncShareRootTest, CutsAfterServerAndShare) {
  const ShareRootCase cases[] = {
      {L"\\\\srv\\share\\dir\\x", true, L"\\\\srv\\share"},
      {L"\\\\srv\\share\\", true, L"\\\\srv\\share"},
      {L"\\\\srv\\share", false, L""},
      {L"\\\\srv", false, L""},
      {L"C:\\a\\b\\c", false, L""},
      {L"\\a\\b\\c", false, L""},
      {L"", false, L""},
  };
  for (const ShareRootCase& c : cases) {
    std::wstring root = L"left over";
    EXPECT_EQ(UncShareRoot(c.path, &root), c.found) << c.path;
    EXPECT_EQ(root, c.root) << c.path;
  }
}

struct SourceCase {
  std::wstring path;
  uint32_t attributes;
  SourceCheck verdict;
};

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
  for (const SourceCase& c : cases) {
    FindData data;
    data.attributes = c.attributes;
    EXPECT_EQ(CheckSourceFile(c.path, data), c.verdict)
        << c.path << " " << c.attributes;
  }
  EXPECT_EQ(static_cast<uint32_t>(SourceCheck::kNotSupported), 0x1003u);
}

// ---------------------------------------------------------------------------
// Operations on real files under a private machine root: C: is
// <root>/drive_c.

class PathFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KORVEX_ROOT", pattern, 1);
    drive_c_ = root_ / "drive_c";
    fs::create_directories(drive_c_);
    files_ = posix::NewPosixFileSystem(nullptr);
  }
  void TearDown() override {
    files_.reset();
    fs::remove_all(root_);
    unsetenv("KORVEX_ROOT");
  }

  void WriteFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "content";
  }

  // A folder path "C:\deep\xxxx...\xxxx..." of at least `length` units,
  // with the host path that matches it.
  static std::wstring LongFolder(size_t length, fs::path* host) {
    std::wstring path = L"C:\\deep";
    *host = fs::path("deep");
    const std::wstring name(60, L'x');
    while (path.size() < length) {
      path += L"\\" + name;
      *host /= std::string(60, 'x');
    }
    return path;
  }

  fs::path root_;
  fs::path drive_c_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(PathFilesTest, IsDirectoryLongTellsFoldersFromFilesAndNothing) {
  WriteFile(drive_c_ / "dir" / "file.txt");
  EXPECT_TRUE(IsDirectoryLong(*files_, L"C:\\dir"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L"C:\\dir\\file.txt"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L"C:\\missing"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L""));
  // A bare drive passes even when no drive answers to the letter.
  EXPECT_TRUE(IsDirectoryLong(*files_, L"Q:"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L"Q:\\"));
}

TEST_F(PathFilesTest, LookupsReachPathsBeyondTheOrdinaryLimit) {
  fs::path host;
  std::wstring folder = LongFolder(300, &host);
  WriteFile(drive_c_ / host / "file.txt");

  EXPECT_TRUE(IsDirectoryLong(*files_, folder));

  FindData data;
  ASSERT_TRUE(ExistsLong(*files_, folder + L"\\file.txt", &data));
  EXPECT_EQ(data.name, L"file.txt");
  EXPECT_EQ(data.size, 7u);

  // The pattern folder + "\*.*" is past 260 characters.
  std::unique_ptr<FindHandle> search;
  ASSERT_EQ(FindFirstLong(*files_, folder, &data, &search), kErrorSuccess);
  std::vector<std::wstring> names{data.name};
  while (search->FindNext(&data) == kErrorSuccess) names.push_back(data.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"file.txt"}));
}

TEST_F(PathFilesTest, FindFirstLongTakesAFolderWithOrWithoutFinalBackslash) {
  WriteFile(drive_c_ / "dir" / "only.txt");
  for (std::wstring folder : {L"C:\\dir", L"C:\\dir\\"}) {
    FindData data;
    std::unique_ptr<FindHandle> search;
    ASSERT_EQ(FindFirstLong(*files_, folder, &data, &search), kErrorSuccess)
        << folder;
    EXPECT_EQ(data.name, L".");
  }
  FindData data;
  std::unique_ptr<FindHandle> search;
  EXPECT_EQ(FindFirstLong(*files_, L"C:\\missing", &data, &search),
            kErrorPathNotFound);
  EXPECT_EQ(search, nullptr);
}

TEST_F(PathFilesTest, ExistsLongLooksUpThePathItselfNeverAPattern) {
  WriteFile(drive_c_ / "abc.txt");
  FindData data;
  EXPECT_TRUE(ExistsLong(*files_, L"C:\\abc.txt", &data));
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\missing.txt", &data));
  EXPECT_FALSE(ExistsLong(*files_, L"", &data));
  // A wildcard is a character of the name, not a search that would report
  // some other file as the one asked for.
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\a*", &data));
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\abc.tx?", &data));
}

TEST_F(PathFilesTest, CreateFolderLongMakesMissingParents) {
  EXPECT_TRUE(CreateFolderLong(*files_, L"C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(drive_c_ / "a" / "b" / "c"));
  // An existing folder gives false; callers look first.
  EXPECT_FALSE(CreateFolderLong(*files_, L"C:\\a\\b\\c"));
  // CreateParents follows a failed creation: an existing parent is false.
  EXPECT_FALSE(CreateParents(*files_, L"C:\\a\\b\\c\\d"));
  EXPECT_TRUE(CreateParents(*files_, L"C:\\a\\x\\y\\z"));
  EXPECT_TRUE(fs::is_directory(drive_c_ / "a" / "x" / "y"));
  EXPECT_FALSE(fs::exists(drive_c_ / "a" / "x" / "y" / "z"));
  EXPECT_FALSE(CreateParents(*files_, L"nobackslash"));
  // Nothing above the drive root is tried.
  EXPECT_FALSE(CreateParents(*files_, L"C:\\top"));
}

TEST_F(PathFilesTest, CreateFolderLongMakesFoldersBeyondTheOrdinaryLimit) {
  fs::path host;
  std::wstring folder = LongFolder(400, &host);
  fs::create_directories(drive_c_ / "deep");
  EXPECT_TRUE(CreateFolderLong(*files_, folder));
  EXPECT_TRUE(fs::is_directory(drive_c_ / host));
  EXPECT_TRUE(IsDirectoryLong(*files_, folder));
}

TEST_F(PathFilesTest, CreateFolderLongFailsOnADriveThatIsNotThere) {
  EXPECT_FALSE(CreateFolderLong(*files_, L"Q:\\a\\b"));
}

TEST_F(PathFilesTest, CreateFolderLongReportsARefusedCreation) {
  FaultInjectingFileSystem faulty(files_.get());
  faulty.FailCall(FileOperation::kCreateDirectory, 1, kErrorAccessDenied,
                  /*times=*/100, L"C:\\locked");
  EXPECT_FALSE(CreateFolderLong(faulty, L"C:\\locked\\b"));
  EXPECT_FALSE(fs::exists(drive_c_ / "locked"));
}

TEST_F(PathFilesTest, EnsureParentFolderMakesTheFolderOfAFile) {
  EXPECT_TRUE(EnsureParentFolder(*files_, L"C:\\a\\b\\file.txt"));
  EXPECT_TRUE(fs::is_directory(drive_c_ / "a" / "b"));
  EXPECT_TRUE(EnsureParentFolder(*files_, L"C:\\a\\b\\file.txt"));
  EXPECT_FALSE(EnsureParentFolder(*files_, L"file.txt"));
  EXPECT_FALSE(EnsureParentFolder(*files_, L"Q:\\a\\file.txt"));
}

TEST_F(PathFilesTest, EnsureParentFolderAcceptsFoldersPastTheOrdinaryLimit) {
  // History levels add their folder names to a backup path; a version whose
  // folder passes 260 characters must still find its folder.
  fs::path host;
  std::wstring folder = LongFolder(300, &host);
  EXPECT_TRUE(EnsureParentFolder(*files_, folder + L"\\file.txt"));
  EXPECT_TRUE(fs::is_directory(drive_c_ / host));
}

TEST_F(PathFilesTest, SetCompressionLeavesSharePathsAlone) {
  FaultInjectingFileSystem faulty(files_.get());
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
  fs::remove_all(drive_c_);
  EXPECT_EQ(DataFilePath(*files_, L"\\Korvex\\ZUV\\log"), L"");
}

}  // namespace
}  // namespace korvex
