/*
 * Table-driven tests of the path text rules, each case printing its input on failure; the tables
 * pin down boundary lengths, the exact character set and the case rules of containment.
 */
#include "fileops/path_text.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/text.h"

namespace korvex {
namespace {

struct ValidPathCase {
  std::wstring path;
  bool valid;
  // The expected result of IsValidPathOfAnyLength, which differs from valid only for paths past
  // 260 units.
  bool valid_of_any_length;
};

TEST(IsValidPathTest, ChecksFormLengthAndCharacters) {
  // "C:\" is 3 units, so 257 x make 260, the last passing length, and 258 make 261, which only the
  // unlimited check accepts; a '?' after 300 x fails both, since characters are checked at any
  // length.
  const ValidPathCase cases[] = {
      {L"E:", true, true},
      {L"e:\\Data", true, true},
      {L"1:\\Data", false, false},
      {L"E", false, false},
      {L"", false, false},
      {L"E:\\a*b", true, true},
      {L"E:\\a?b", false, false},
      {L"E:\\a/b", false, false},
      {L"E:\\a:b", false, false},
      {L"E:\\a\"b", false, false},
      {L"E:\\a<b", false, false},
      {L"E:\\a>b", false, false},
      {L"E:\\a|b", false, false},
      {L"\\\\srv\\share\\a", true, true},   // 13 characters
      {L"\\\\srv\\shar\\a", false, false},  // 12 characters
      // The long form is not an ordinary path.
      {L"\\\\?\\C:\\a", false, false},
      {L"Data\\x", false, false},
      {L"\\Data\\xxxxxxxxxx", false, false},
      {L"C:\\" + std::wstring(257, L'x'), true, true},   // 260
      {L"C:\\" + std::wstring(258, L'x'), false, true},  // 261
      {L"\\\\srv\\share\\" + std::wstring(300, L'x'), false, true},
      {L"C:\\" + std::wstring(300, L'x') + L"?", false, false},
      // Lengths count UTF-16 units: U+1F600 takes two.
      {L"C:\\" + std::wstring(255, L'x') + L"\U0001F600", true, true},   // 260
      {L"C:\\" + std::wstring(256, L'x') + L"\U0001F600", false, true},  // 261
  };
  // Both checks run on every case, so each case fixes how the two differ.
  for (const ValidPathCase& c : cases) {
    EXPECT_EQ(IsValidPath(c.path), c.valid) << c.path;
    EXPECT_EQ(IsValidPathOfAnyLength(c.path), c.valid_of_any_length) << c.path;
  }
}

struct JoinCase {
  std::wstring folder;
  std::wstring name;
  std::wstring path;
};

TEST(JoinPathTest, PutsOneBackslashBetweenFolderAndName) {
  // Cases cover a folder with and without a final backslash, a bare drive, the long form, an empty
  // folder, which gives a leading backslash, and an empty name, which leaves a final backslash.
  const JoinCase cases[] = {
      {L"C:\\Data", L"a.txt", L"C:\\Data\\a.txt"},
      {L"C:\\", L"x", L"C:\\x"},
      {L"C:", L"x", L"C:\\x"},
      {L"\\\\srv\\share", L"x", L"\\\\srv\\share\\x"},
      {L"\\\\?\\C:\\Data\\", L"x", L"\\\\?\\C:\\Data\\x"},
      {L"", L"x", L"\\x"},
      {L"C:\\Data", L"", L"C:\\Data\\"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.folder, c.name), c.path) << c.folder << " " << c.name;
  }
}

TEST(CountBackslashesTest, StopsAtTheLimitOrTheEnd) {
  // The text holds five backslashes; the limit stops the count at 4.
  EXPECT_EQ(CountBackslashes(L"\\\\srv\\share\\a\\b", 4), 4);
  // "\\srv\share" holds three, fewer than the limit, so the count ends with the text.
  EXPECT_EQ(CountBackslashes(L"\\\\srv\\share", 4), 3);
  EXPECT_EQ(CountBackslashes(L"", 4), 0);
  // A limit of 0 stops before the first character.
  EXPECT_EQ(CountBackslashes(L"\\\\\\", 0), 0);
}

struct ShareRootCase {
  std::wstring path;
  bool found;
  std::wstring root;
};

TEST(UncShareRootTest, CutsAfterServerAndShare) {
  // A share root needs a backslash after the share name, so "\\srv\share" alone is not found while
  // "\\srv\share\" is.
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
    // The output starts non-empty so each failing case shows that UncShareRoot clears it.
    std::wstring root = L"left over";
    EXPECT_EQ(UncShareRoot(c.path, &root), c.found) << c.path;
    EXPECT_EQ(root, c.root) << c.path;
  }
}

TEST(IsSameOrBelowTest, WholeComponentsWithTheVolumeInEitherCase) {
  struct Case {
    std::wstring path;
    std::wstring root;
    bool below;
  };
  // Matches are paired with near misses: a sibling that extends the last name (PC10), a shorter
  // path, a differing folder case below the drive, another drive, a share whose name extends the
  // root's (share2), a serial-number root in the other case, and an empty root.
  const Case cases[] = {
      {L"E:\\B\\PC1", L"E:\\B\\PC1", true},
      {L"e:\\B\\PC1\\Z\\x", L"E:\\B\\PC1", true},
      {L"E:\\B\\PC10", L"E:\\B\\PC1", false},
      {L"E:\\B", L"E:\\B\\PC1", false},
      {L"E:\\b\\PC1\\x", L"E:\\B\\PC1", false},
      {L"F:\\B\\PC1", L"E:\\B\\PC1", false},
      // Final backslashes do not count; a drive's root holds the drive.
      {L"E:\\B\\PC1\\", L"E:\\B\\PC1\\", true},
      {L"C:\\x", L"C:\\", true},
      {L"C:", L"C:\\", true},
      // A share compares ignoring case, as a whole.
      {L"\\\\Srv\\Share\\a", L"\\\\srv\\share", true},
      {L"\\\\srv\\share2\\a", L"\\\\srv\\share", false},
      // A drive named by its serial number compares exactly.
      {L"SER1\\B\\PC1\\C", L"SER1\\B\\PC1", true},
      {L"ser1\\B\\PC1\\C", L"SER1\\B\\PC1", false},
      {L"C:\\x", L"", false},
  };
  for (const Case& c : cases) {
    // EncodeUtf8 turns the wide paths into narrow text for the failure message.
    EXPECT_EQ(IsSameOrBelow(c.path, c.root), c.below)
        << EncodeUtf8(c.path) << " in " << EncodeUtf8(c.root);
  }
}

}  // namespace
}  // namespace korvex
