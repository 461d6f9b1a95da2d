/*
 * Checks the text helpers of platform/text.h against tables of inputs and expected results:
 * trimming blanks, comparing with and without case, reading a leading integer, and converting wide
 * strings to and from UTF-16LE, UTF-8 and Windows-1252 bytes. Most tests loop over a Case array,
 * so a new input is one more row. The expected values pin down edge cases such as overflow,
 * unpaired surrogates, odd byte counts and invalid bytes.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace korvex {
namespace {

TEST(TrimBlanksTest, TrimsOnlySpaces) {
  struct Case {
    std::wstring in, both, leading, trailing;
  };
  // Each row gives the input and what all three trims return. Only the space character counts as a
  // blank: the tab row comes back unchanged from every trim, and inner spaces as in " a b " are
  // kept.
  const Case cases[] = {
      {L"", L"", L"", L""},
      {L"   ", L"", L"", L""},
      {L"  German ", L"German", L"German ", L"  German"},
      {L"\tGerman\t", L"\tGerman\t", L"\tGerman\t", L"\tGerman\t"},
      {L" a b ", L"a b", L"a b ", L" a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.in), c.both) << '"' << c.in.size() << '"';
    EXPECT_EQ(TrimLeadingBlanks(c.in), c.leading);
    EXPECT_EQ(TrimTrailingBlanks(c.in), c.trailing);
  }
}

TEST(CompareTest, CaseRules) {
  // The comparison keeps case: 'G' sorts below 'g', and the result is expected to be exactly -1,
  // not just any negative number.
  EXPECT_EQ(CompareText(L"German", L"german"), -1);
  EXPECT_EQ(CompareText(L"abc", L"abc"), 0);
  EXPECT_EQ(CompareTextIgnoringCase(L"SOFTWARE\\Korvex", L"software\\KORVEX"),
            0);
  EXPECT_EQ(CompareTextIgnoringCase(L"abc", L"abd"), -1);
  // When one string is a prefix of the other, the shorter one sorts first, whatever its case.
  EXPECT_EQ(CompareTextIgnoringCase(L"ab", L"ABC"), -1);
  // _wcsicmp compares lower-case forms: '_' (0x5F) sorts after 'A' folded.
  EXPECT_EQ(CompareTextIgnoringCase(L"_", L"A"), -1);
  EXPECT_TRUE(EqualsIgnoringCase(L"Ärger", L"äRGER"));
  EXPECT_TRUE(EqualsIgnoringCase(L"\u00ff", L"\u0178"));
  // U+00F7 and U+00D7 are 0x20 apart, like Latin-1 case pairs, but they are not letters, so they
  // must not match.
  EXPECT_FALSE(EqualsIgnoringCase(L"\u00f7", L"\u00d7"));
  EXPECT_TRUE(StartsWithIgnoringCase(L"/DEBUG restore", L"/debug "));
  // A prefix longer than the text never matches, even if the text is the prefix without its last
  // character.
  EXPECT_FALSE(StartsWithIgnoringCase(L"/debug", L"/debug "));
  EXPECT_EQ(ToUpper(L"backup:e"), L"BACKUP:E");
  EXPECT_EQ(ToLower(L"BACKUP:E"), L"backup:e");
}

TEST(LeadingIntegerTest, ReadsLikeWcstol) {
  struct Case {
    std::wstring in;
    int64_t want;
  };
  // The rows trace the rules. Leading whitespace, tabs and line breaks included, is skipped. A
  // sign counts only right before a digit. Reading stops at the first non-digit. A value past the
  // int64 range saturates at its limit: one past the maximum still gives the maximum.
  const Case cases[] = {
      {L"", 0},
      {L"abc", 0},
      {L"42", 42},
      {L"   42abc", 42},
      {L"\t\r\n 7", 7},
      {L"-15", -15},
      {L"+15", 15},
      {L"- 15", 0},
      {L"--1", 0},
      {L"0005", 5},
      {L"12 34", 12},
      {L"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {L"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {L"99999999999999999999999", std::numeric_limits<int64_t>::max()},
      {L"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {L"-99999999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeadingInteger(c.in), c.want) << EncodeUtf8(c.in);
  }
}

TEST(Utf16LeTest, RoundTripsAndCountsSurrogatePairs) {
  const std::wstring text = L"A\u00e9\u20ac\U0001F600z";
  const std::string bytes = EncodeUtf16Le(text);
  // There are six UTF-16 units: 'A', U+00E9 and U+20AC take one each, U+1F600 takes a surrogate
  // pair, and 'z' takes one. That makes 12 bytes, and the pair sits at bytes 6 to 9.
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("A\0", 2));
  // U+1F600 is D83D DE00.
  EXPECT_EQ(bytes.substr(6, 4), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(DecodeUtf16Le(bytes), text);
  // Utf16Length counts units, not code points, so the one emoji adds two.
  EXPECT_EQ(Utf16Length(text), 6u);
}

TEST(Utf16LeTest, KeepsUnpairedSurrogatesAndDropsOddByte) {
  const std::string lone(
      "\x00\xD8"
      "A\x00"
      "\x01",
      5);
  // The input holds a lone high surrogate, then 'A', then one extra byte. Decoding keeps the
  // surrogate as it is and drops the odd byte, so re-encoding gives back only the first four
  // bytes.
  const std::wstring decoded = DecodeUtf16Le(lone);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(static_cast<char32_t>(decoded[0]), 0xD800u);
  EXPECT_EQ(decoded[1], L'A');
  EXPECT_EQ(EncodeUtf16Le(decoded), lone.substr(0, 4));
}

TEST(Utf16LeTest, TextOfABufferEndsAtItsFirstZero) {
  struct Case {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {std::string("a\0b\0\0\0c\0", 8), L"ab"},
      {std::string("a\0b", 3), L"ab"},  // the odd byte meets a zero
      {std::string("\0\0a\0", 4), L""},
      {"", L""},
  };
  // Decoding stops at the first zero unit. A trailing odd byte is padded with zero to make a unit,
  // as the second row shows.
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf16LeText(c.bytes), c.text);
}

TEST(Utf8Test, RoundTripAndInvalidInput) {
  const std::wstring text = L"Z:\\home\\ann\\\u00e9t\u00e9\\\U0001F600";
  // The round trip has to keep a character outside the BMP, which needs a surrogate pair wherever
  // wchar_t is 16 bits.
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(text)), text);
  struct Case {
    std::string in;
    std::wstring want;
  };
  const Case cases[] = {
      {"\xC3\xA9", L"\u00e9"},
      {"\xFF", L"\uFFFD"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"a\xE2\x82", L"a\uFFFD\uFFFD"},          // cut short
  };
  // In these rows each rejected byte becomes its own U+FFFD, not one for the whole bad sequence.
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.in), c.want);
}

TEST(Windows1252Test, MapsTheHighRange) {
  EXPECT_EQ(DecodeWindows1252("\x80\x9F\xE9\x81"), L"\u20ac\u0178\u00e9\u0081");
  EXPECT_EQ(EncodeWindows1252(L"\u20ac\u0178\u00e9\u0081"), "\x80\x9F\xE9\x81");
  // A character that has no byte in the code page is written as '?'.
  EXPECT_EQ(EncodeWindows1252(L"\u4e2d"), "?");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // All 256 byte values survive the round trip, including those the code page leaves unassigned,
  // such as the one shown mapping to U+0081.
  EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(all)), all);
}

}  // namespace
}  // namespace korvex
