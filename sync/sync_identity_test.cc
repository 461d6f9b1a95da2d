/*
 * Table tests for the identity and drive checks. Each row runs under a trace of its own text, so a
 * failing row names itself in the output.
 */
#include "sync/sync_identity.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(SyncIdentityTest, OnlyAnIdentityThatNamesOneFolderIsUsable) {
  struct Case {
    std::wstring id;
    bool usable;
  };
  // Non-ASCII text passes, since only ASCII separators and control characters are refused. The
  // embedded-null row is built with an explicit length of 10 so that the null stays inside the
  // string, where a plain literal would end at it. That row is then refused as a control
  // character.
  const Case cases[] = {
      {L"PC-ANN-0042", true},
      {L"ab.cdef g", true},
      {L"\u00e9t\u00e9-PC-\U0001F600", true},
      {L"1234567", true},
      {L"", false},
      {L"123456", false},  // 6 characters count as missing
      {L"..\\..\\..", false},
      {L"../../..", false},
      {L"PC-ANN\\..", false},
      {L"C:\\Windows", false},
      {L"PC:stream", false},
      {L"PC*ANN-42", false},
      {L"PC?ANN-42", false},
      {L"PC\"ANN-42", false},
      {L"PC<ANN>42", false},
      {L"PC|ANN-42", false},
      {L"PC-ANN\t42", false},
      {L"PC-ANN\n42", false},
      {std::wstring(L"PC-ANN\0-42", 10), false},
      {L"PC-ANN\u007f42", false},
      {L"PC-ANN\u008542", false},
      {L"PC-ANN-42.", false},  // Windows drops it: "PC-ANN-42"
      {L"PC-ANN-42 ", false},
      {L".........", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.id));
    EXPECT_EQ(IsUsableSyncId(c.id), c.usable);
  }
}

TEST(SyncIdentityTest, AnActiveDriveThatIsNotOneLetterIsNone) {
  struct Case {
    std::wstring stored;
    std::wstring drive;
  };
  // Only a single ASCII letter is kept, in its own case. "E:", a leading blank, a digit and the
  // non-ASCII É all become "0", and "0" itself comes out "0" only by falling to that default.
  const Case cases[] = {
      {L"E", L"E"},  {L"z", L"z"},  {L"0", L"0"},      {L"", L"0"},
      {L"E:", L"0"}, {L"EF", L"0"}, {L" E", L"0"},     {L"1", L"0"},
      {L"..", L"0"}, {L"\\", L"0"}, {L"\u00c9", L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    EXPECT_EQ(ActiveDriveOf(c.stored), c.drive);
  }
}

}  // namespace
}  // namespace korvex
