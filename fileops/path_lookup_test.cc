/*
 * Tests the length-tolerant lookups on the fixture's C: drive, whose folder c_ the tests fill
 * directly with std::filesystem and then query by Windows-style path.
 */
#include "fileops/path_lookup.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileops/fileops_test_fixture.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

using PathLookupTest = FileOpsTest;

TEST_F(PathLookupTest, IsDirectoryLongTellsFoldersFromFilesAndNothing) {
  WriteFile(c_ / "dir" / "file.txt");
  EXPECT_TRUE(IsDirectoryLong(*files_, L"C:\\dir"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L"C:\\dir\\file.txt"));
  EXPECT_FALSE(IsDirectoryLong(*files_, L"C:\\missing"));
  // An empty path is not the two-character drive text, so a failed lookup gives false.
  EXPECT_FALSE(IsDirectoryLong(*files_, L""));
  // A bare drive passes even when no drive answers to the letter.
  EXPECT_TRUE(IsDirectoryLong(*files_, L"Q:"));
  // "Q:\" is three characters, so the bare-drive exception does not cover it and the failed lookup
  // gives false.
  EXPECT_FALSE(IsDirectoryLong(*files_, L"Q:\\"));
}

TEST_F(PathLookupTest, LookupsReachPathsBeyondTheOrdinaryLimit) {
  fs::path host;
  // folder is the Windows-style form of the deep folder and host the same folder relative to c_,
  // as the calls below use them.
  std::wstring folder = LongFolder(300, &host);
  WriteFile(c_ / host / "file.txt");

  // Past 260 units the ordinary form fails with 206, so this passes only through the long-form
  // retry.
  EXPECT_TRUE(IsDirectoryLong(*files_, folder));

  FindData data;
  ASSERT_TRUE(ExistsLong(*files_, folder + L"\\file.txt", &data));
  EXPECT_EQ(data.name, L"file.txt");
  EXPECT_EQ(data.size, 7u);

  // The pattern folder + "\*.*" is past 260 characters.
  std::unique_ptr<FindHandle> search;
  // The pattern is the folder plus "\*.*", four units longer still, so it too needs the retry.
  ASSERT_EQ(FindFirstLong(*files_, folder, &data, &search), kErrorSuccess);
  std::vector<std::wstring> names{data.name};
  while (search->FindNext(&data) == kErrorSuccess) names.push_back(data.name);
  // The enumeration yields "." and ".." besides the file, in the order the test requires.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"file.txt"}));
}

TEST_F(PathLookupTest, FindFirstLongTakesAFolderWithOrWithoutFinalBackslash) {
  WriteFile(c_ / "dir" / "only.txt");
  // Both spellings give the same pattern "C:\dir\*.*", because FindFirstLong adds no second
  // backslash.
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
  // The test requires that a failed start leaves the handle empty.
  EXPECT_EQ(search, nullptr);
}

TEST_F(PathLookupTest, ExistsLongLooksUpThePathItselfNeverAPattern) {
  WriteFile(c_ / "abc.txt");
  FindData data;
  EXPECT_TRUE(ExistsLong(*files_, L"C:\\abc.txt", &data));
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\missing.txt", &data));
  EXPECT_FALSE(ExistsLong(*files_, L"", &data));
  // A wildcard is a character of the name, not a search that would report
  // some other file as the one asked for.
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\a*", &data));
  // As a search pattern "abc.tx?" would match abc.txt; it fails because ExistsLong looks the name
  // up as written.
  EXPECT_FALSE(ExistsLong(*files_, L"C:\\abc.tx?", &data));
}

}  // namespace
}  // namespace korvex
