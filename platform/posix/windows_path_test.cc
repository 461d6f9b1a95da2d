/*
 * Tests ParseWindowsPath and MatchesPattern against tables of cases. Each path is parsed with
 * default rules, and on success its ToString() form and long_form flag are compared with the
 * expected ones. Separate tests pin the 260-unit limit for ordinary paths and the 32767 limit for
 * long forms, count characters beyond the BMP as two UTF-16 units, and check that wildcards pass
 * only in the last component when PathRules asks for it.
 */
#include "platform/posix/windows_path.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace korvex::posix {
namespace {

// One row of the parse table; long_form defaults to false, so only the "\\?\" rows give it.
struct ParseCase {
  std::wstring text;
  Win32Error error;
  std::wstring canonical;  // ToString() on success
  bool long_form = false;
};

TEST(ParseWindowsPath, ReadsRootAndComponents) {
  // Rows are indexed by position, which SCOPED_TRACE reports when one fails.
  const ParseCase cases[] = {
      ParseCase{L"C:\\Users\\ann", kErrorSuccess, L"C:\\Users\\ann"},
      ParseCase{L"c:\\x", kErrorSuccess, L"C:\\x"},  // letter upper-cased
      ParseCase{L"E:", kErrorSuccess, L"E:\\"},
      ParseCase{L"E:\\", kErrorSuccess, L"E:\\"},
      ParseCase{L"E:x", kErrorSuccess, L"E:\\x"},
      ParseCase{L"C:/a//b/", kErrorSuccess, L"C:\\a\\b"},
      ParseCase{L"C:\\a\\.\\b\\..\\c", kErrorSuccess, L"C:\\a\\c"},
      ParseCase{L"C:\\..\\..\\a", kErrorSuccess, L"C:\\a"},
      ParseCase{L"\\\\srv\\share\\a", kErrorSuccess, L"\\\\srv\\share\\a"},
      ParseCase{L"\\\\srv\\share", kErrorSuccess, L"\\\\srv\\share"},
      ParseCase{L"\\\\srv", kErrorBadNetPath, L""},
      ParseCase{L"\\\\srv\\", kErrorBadNetPath, L""},
      ParseCase{L"\\\\?\\C:\\a", kErrorSuccess, L"C:\\a", true},
      ParseCase{L"\\\\?\\unc\\srv\\share\\a", kErrorSuccess,
                L"\\\\srv\\share\\a", true},
      ParseCase{L"\\\\?\\UNC\\srv", kErrorBadNetPath, L""},
      ParseCase{L"\\\\?\\Volume{1}\\x", kErrorInvalidName, L""},
      ParseCase{L"\\\\.\\pipe\\x", kErrorInvalidName, L""},
      ParseCase{L"/home/ann", kErrorSuccess, L"\\home\\ann"},
      ParseCase{L"docs\\..\\..\\x", kErrorSuccess, L"..\\x"},
      ParseCase{L"", kErrorPathNotFound, L""},
      // Characters a Windows name cannot hold.
      ParseCase{L"C:\\a*b", kErrorInvalidName, L""},
      ParseCase{L"C:\\a?b", kErrorInvalidName, L""},
      ParseCase{L"C:\\a:b", kErrorInvalidName, L""},
      ParseCase{L"C:\\a|b", kErrorInvalidName, L""},
      ParseCase{L"C:\\a\tb", kErrorInvalidName, L""},
      ParseCase{std::wstring(L"C:\\a\0b", 6), kErrorInvalidName, L""},
      // Mapped stand-ins are ordinary characters.
      ParseCase{L"C:\\a\uF03Ab", kErrorSuccess, L"C:\\a\uF03Ab"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ParseCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    WindowsPath path;
    // ASSERT ends the whole test on the first wrong error code, so later rows are not checked
    // after such a failure.
    ASSERT_EQ(ParseWindowsPath(c.text, PathRules{}, &path), c.error);
    // A failed parse leaves no canonical form to compare, so only the error code is checked.
    if (c.error != kErrorSuccess) continue;
    EXPECT_EQ(path.ToString(), c.canonical);
    EXPECT_EQ(path.long_form, c.long_form);
  }
}

TEST(ParseWindowsPath, OrdinaryPathsStopAt260UnitsLongFormsDoNot) {
  WindowsPath path;
  // 3 units for "C:\" plus 256 letters gives 259, the longest ordinary path that still fits below
  // kMaxPath.
  std::wstring at_259 = L"C:\\" + std::wstring(256, L'a');
  ASSERT_EQ(at_259.size(), 259u);
  EXPECT_EQ(ParseWindowsPath(at_259, PathRules{}, &path), kErrorSuccess);
  std::wstring at_260 = at_259 + L"b";
  EXPECT_EQ(ParseWindowsPath(at_260, PathRules{}, &path),
            kErrorFilenameExcedRange);
  // The same 260 units behind "\\?\" make 264, which the long form accepts.
  EXPECT_EQ(ParseWindowsPath(L"\\\\?\\" + at_260, PathRules{}, &path),
            kErrorSuccess);
  // "\\srv\share\" is 12 units, so this path is 312 units, over the ordinary limit.
  std::wstring unc = L"\\\\srv\\share\\" + std::wstring(300, L'x');
  EXPECT_EQ(ParseWindowsPath(unc, PathRules{}, &path),
            kErrorFilenameExcedRange);
  // substr(2) drops the leading two backslashes, so "srv\share\..." follows the "\\?\UNC\" prefix:
  // 8 + 310 = 318 units, accepted as a long form.
  EXPECT_EQ(
      ParseWindowsPath(L"\\\\?\\UNC\\" + unc.substr(2), PathRules{}, &path),
      kErrorSuccess);
  // 4 + 3 + 32764 = 32771 units, over kMaxLongPath.
  EXPECT_EQ(ParseWindowsPath(L"\\\\?\\C:\\" + std::wstring(32764, L'a'),
                             PathRules{}, &path),
            kErrorFilenameExcedRange);
}

TEST(ParseWindowsPath, CharactersOutsideTheBmpCountTwo) {
  WindowsPath path;
  // 3 + 128 * 2 = 259 units: fits; one more emoji does not.
  std::wstring name;
  // Each emoji is one wchar_t in the string but two UTF-16 units for the limit.
  for (int i = 0; i < 128; ++i) name += L'\U0001F600';
  EXPECT_EQ(ParseWindowsPath(L"C:\\" + name, PathRules{}, &path),
            kErrorSuccess);
  // One more "x" brings the count to 260 units.
  EXPECT_EQ(ParseWindowsPath(L"C:\\" + name + L"x", PathRules{}, &path),
            kErrorFilenameExcedRange);
}

TEST(ParseWindowsPath, WildcardsOnlyInTheLastComponentOfAPattern) {
  WindowsPath path;
  // With this rule, '*' and '?' pass in the last component only.
  PathRules pattern{.wildcards_in_last = true};
  EXPECT_EQ(ParseWindowsPath(L"C:\\dir\\*.*", pattern, &path), kErrorSuccess);
  EXPECT_EQ(path.components.back(), L"*.*");
  // A '?' in a folder component is refused even under the pattern rule.
  EXPECT_EQ(ParseWindowsPath(L"C:\\d?r\\*", pattern, &path), kErrorInvalidName);
  // '<' is still refused in the last component, because the rule admits only '*' and '?'.
  EXPECT_EQ(ParseWindowsPath(L"C:\\dir\\a<b", pattern, &path),
            kErrorInvalidName);
}

struct MatchCase {
  std::wstring pattern;
  std::wstring name;
  bool matches;
};

TEST(MatchesPattern, FollowsWindowsWildcards) {
  std::vector<MatchCase> cases = {
      {L"*", L"anything", true},    {L"*", L".", true},
      {L"*.*", L"noext", true},     {L"*.*", L"..", true},
      {L"*.txt", L"a.txt", true},   {L"*.txt", L"a.txt.bak", false},
      {L"a?c", L"abc", true},       {L"a?c", L"ac", false},
      {L"report", L"report", true}, {L"report", L"Report", false},
      {L"a*b*c", L"axxbyyc", true}, {L"a*b*c", L"axxbyy", false},
      {L"file.*", L"file", true},   {L"*.", L"noext", true},
      {L"*.", L"has.ext", false},   {L"?", L"\U0001F600", true},
  };
  for (const MatchCase& c : cases) {
    // A failure names its case by the pattern's length.
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << "pattern " << c.pattern.size() << " chars";
  }
}

}  // namespace
}  // namespace korvex::posix
