/*
 * Tests PathRules on fixed folder texts and on the host's own folders.
 */
#include "fileops/path_rules.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex {
namespace {

struct OutsideCase {
  std::wstring path;
  bool outside;
};

TEST(PathRulesTest, LeavesTheWindowsTreeAndTheSystemFolderOut) {
  // Fixed folders keep the cases apart from the host; the upper-case spelling checks that case is
  // ignored.
  PathRules rules(L"C:\\WINDOWS", L"C:\\WINDOWS\\system32");
  const OutsideCase cases[] = {
      {L"C:\\Windows\\Temp", false},
      {L"c:\\windows", false},
      {L"C:\\WINDOWS\\system32", false},
      {L"C:\\WINDOWS\\SYSTEM32", false},
      // By text alone, no separator test: a sibling that extends the name.
      {L"C:\\Windows2", false},
      {L"C:\\Program Files", true},
      {L"D:\\WINDOWS", true},
      {L"C:\\", true},
  };
  // Each case prints its path on failure, so a wrong case is named in the log.
  for (const OutsideCase& c : cases) {
    EXPECT_EQ(rules.IsOutsideWindows(c.path), c.outside) << c.path;
  }
}

TEST(PathRulesTest, AnUnknownWindowsFolderLeavesEverythingOut) {
  // Both folders empty, as the constructor allows when the host cannot tell them.
  PathRules rules(L"", L"");
  EXPECT_FALSE(rules.IsOutsideWindows(L"C:\\Program Files"));
  EXPECT_FALSE(rules.IsOutsideWindows(L"D:\\Data"));
}

TEST(PathRulesTest, ThisMachineKeepsWindowsOnDriveC) {
  PathRules rules = PathRules::ForThisMachine();
  // EXPECT_EQ compares exactly, so these lines also fix the spelling, "C:\Windows" and "system32",
  // that the host reports.
  EXPECT_EQ(rules.windows_dir(), L"C:\\Windows");
  EXPECT_EQ(rules.system_dir(), L"C:\\Windows\\system32");
  EXPECT_FALSE(rules.IsOutsideWindows(L"C:\\WINDOWS\\Temp"));
  // A folder on the same drive that does not start with "C:\Windows" is outside.
  EXPECT_TRUE(rules.IsOutsideWindows(L"C:\\Documents and Settings"));
}

}  // namespace
}  // namespace korvex
