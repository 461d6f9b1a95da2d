/*
 * Checks ParsePendingCleanup against hand-built texts, including failure cases and line-end
 * variants, and checks that a line built by PendingCleanupLine parses back to its folder.
 */
#include "backup_service/pending_cleanup_file.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAreArray;

struct ParseCase {
  const char* what;
  std::wstring text;
  bool parsed;
  std::vector<PendingFolder> folders;
};

TEST(PendingCleanupFileTest, ParsesOnlyWhatTheServiceWrites) {
  const std::wstring root = L"E:\\Korvex backup\\PC1";
  // In the long-line case, the root, the TAB and kMaxPendingLineLength units together exceed the
  // limit by the root's length plus one.
  const std::vector<ParseCase> cases = {
      {"lines with CR LF",
       root + L"\tC\\Data\r\n" + root + L"\t\r\n",
       true,
       {{root, L"C\\Data"}, {root, L""}}},
      {"empty lines passed over",
       L"\n\r\n" + root + L"\tC\n",
       true,
       {{root, L"C"}}},
      {"a last line cut short is left out",
       root + L"\tC\n" + root + L"\tC\\Da",
       true,
       {{root, L"C"}}},
      {"empty text", L"", true, {}},
      {"no TAB", root + L"\n", false, {}},
      {"two TABs", root + L"\tC\tD\n", false, {}},
      {"empty root", L"\tC\n", false, {}},
      {"a bad line after good ones", root + L"\tC\nnonsense\n", false, {}},
      {"too long a line",
       root + L"\t" + std::wstring(kMaxPendingLineLength, L'x') + L"\n",
       false,
       {}},
  };
  for (const ParseCase& c : cases) {
    // Every case starts from a stale entry, so it also proves the vector is emptied on failure and
    // holds exactly the parsed folders on success.
    std::vector<PendingFolder> folders = {{L"stale", L"stale"}};
    EXPECT_EQ(ParsePendingCleanup(c.text, &folders), c.parsed) << c.what;
    EXPECT_THAT(folders, ElementsAreArray(c.folders)) << c.what;
  }
}

TEST(PendingCleanupFileTest, ALineReadsBackAsItsFolder) {
  const PendingFolder folder{L"\\\\server\\share\\Korvex backup\\PC1",
                             L"History\\Level5\\C\\Users\\ann"};
  std::vector<PendingFolder> folders;
  // The line end is added because a line without one is left out as cut short.
  ASSERT_TRUE(
      ParsePendingCleanup(PendingCleanupLine(folder) + L"\r\n", &folders));
  EXPECT_THAT(folders, ElementsAreArray({folder}));
}

}  // namespace
}  // namespace korvex
