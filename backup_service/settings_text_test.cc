/*
 * Table-driven gtest cases for the settings text helpers: encoding chosen by the mark, the UTF-8
 * round-trip rule for hand-written files, the LF-skipping cursor, CR removal, the stop at the
 * first zero, and the UTF-16LE CR LF line form.
 */
#include "backup_service/settings_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

// Builds bytes from integers, so values above 0x7F and zeros can be listed without escape strings.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(DecodeSettingsTextTest, MarkDecidesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring text;
  };
  // Each row pairs its bytes with the exact wide text expected; "one byte" shows that a lone FF is
  // too short to be a mark and is read as Windows-1252.
  const Case cases[] = {
      {"ansi", "on\r\n", L"on\r\n"},
      {"ansi windows-1252", Bytes({'C', ':', '\\', 0xE9, 0x80}),
       L"C:\\\u00E9\u20AC"},
      {"utf-16le", Bytes({0xFF, 0xFE, 'o', 0, 'n', 0, 0xAC, 0x20}),
       L"on\u20AC"},
      {"utf-16be", Bytes({0xFE, 0xFF, 0, 'o', 0, 'n', 0x20, 0xAC}),
       L"on\u20AC"},
      // Any pair of FE/FF bytes marks UTF-16; only FE FF is big-endian.
      {"ff ff", Bytes({0xFF, 0xFF, 'x', 0}), L"x"},
      {"fe fe", Bytes({0xFE, 0xFE, 'x', 0}), L"x"},
      {"mark only", Bytes({0xFF, 0xFE}), L""},
      {"odd trailing byte", Bytes({0xFF, 0xFE, 'a', 0, 'b'}), L"a"},
      {"surrogate pair", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}),
       L"\U0001F600"},
      {"one byte", Bytes({0xFF}), L"\u00FF"},
      {"empty", "", L""},
      {"zeros kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  // The row name goes into the failure message, so a failing case can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSettingsText(c.bytes), c.text) << c.name;
  }
}

// A file written by hand: UTF-8 when every byte sequence is valid UTF-8,
// else what the mark or ANSI says.
TEST(DecodeHandWrittenTextTest, ValidUtf8WithoutAMarkIsUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring text;
  };
  // In "ansi umlaut", a valid UTF-8 pair follows an invalid byte and the whole text still decodes
  // as Windows-1252; the truncated, surrogate and overlong rows are sequences that the strict
  // decoder does not return unchanged.
  const Case cases[] = {
      {"ascii", "C:\\Data\tE:\r\n", L"C:\\Data\tE:\r\n"},
      {"utf-8 umlaut", "Z:\\home\\J\xC3\xBCrgen", L"Z:\\home\\J\u00FCrgen"},
      {"utf-8 beyond the bmp", "x\xF0\x9F\x98\x80", L"x\U0001F600"},
      // A UTF-8 mark is a character that the backup set's reader drops.
      {"utf-8 mark", "\xEF\xBB\xBFx", L"\uFEFFx"},
      // One byte that is no UTF-8 makes the whole file ANSI.
      {"ansi umlaut", "J\xFCrgen \xC3\xBC", L"J\u00FCrgen \u00C3\u00BC"},
      {"truncated sequence", "x\xE2\x82", L"x\u00E2\u201A"},
      {"encoded surrogate", "\xED\xA0\x80", L"\u00ED\u00A0\u20AC"},
      {"overlong slash", "\xC0\xAF", L"\u00C0\u00AF"},
      {"utf-16le", Bytes({0xFF, 0xFE, 0xFC, 0}), L"\u00FC"},
      {"zeros kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"empty", "", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeHandWrittenText(c.bytes), c.text) << c.name;
  }
}

TEST(SettingsTextLinesTest, NextLineSkipsRunsOfLineFeeds) {
  struct Case {
    std::wstring text;
    size_t from;
    bool more;
    size_t to;
  };
  // Rows are {text, from, more, to}: "a\n\n\nb" from 0 skips all three LFs to 4; "a\r\nb\n" from 3
  // ends at 5 with false, since nothing follows the last LF; the leading run in "\n\nx" is skipped
  // too.
  const Case cases[] = {
      {L"a\nb", 0, true, 2},  {L"a\n\n\nb", 0, true, 4},
      {L"a\n", 0, false, 2},  {L"a", 0, false, 1},
      {L"", 0, false, 0},     {L"a\r\nb\n", 3, false, 5},
      {L"\n\nx", 0, true, 2},
  };
  for (const Case& c : cases) {
    size_t cursor = c.from;
    EXPECT_EQ(NextLine(c.text, &cursor), c.more) << c.text;
    EXPECT_EQ(cursor, c.to) << c.text;
  }
}

TEST(SettingsTextLinesTest, ReadLineDropsCarriageReturns) {
  std::wstring line = L"untouched";
  // A cursor at the size returns false and leaves the line as it was.
  EXPECT_FALSE(ReadLine(L"abc", 3, &line));
  EXPECT_EQ(line, L"untouched");
  // Both the lone CR and the CR before the LF are dropped.
  ASSERT_TRUE(ReadLine(L"a\rb\r\nnext", 0, &line));
  EXPECT_EQ(line, L"ab");
  ASSERT_TRUE(ReadLine(L"x\nlast\r", 2, &line));
  EXPECT_EQ(line, L"last");
  // A line that starts at an LF reads as empty.
  ASSERT_TRUE(ReadLine(L"\nx", 0, &line));
  EXPECT_EQ(line, L"");
}

TEST(SettingsTextLinesTest, TextEndsAtTheFirstZero) {
  // The explicit length 6 puts the zero and "off" into the view.
  EXPECT_EQ(TextBeforeZero(std::wstring_view(L"on\0off", 6)), L"on");
  EXPECT_EQ(TextBeforeZero(L"on"), L"on");
}

TEST(EncodeSettingsLineTest, Utf16LeWithCrLf) {
  // The UTF-16LE units of 4 and 2, then CR and LF; the length 8 keeps the zeros.
  EXPECT_EQ(EncodeSettingsLine(L"42"), std::string("4\0"
                                                   "2\0\r\0\n\0",
                                                   8));
  EXPECT_EQ(EncodeSettingsLine(L""), std::string("\r\0\n\0", 4));
}

}  // namespace
}  // namespace korvex
