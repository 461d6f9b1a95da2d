#include "platform/posix/host_names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

namespace korvex::posix {
namespace {

struct NameCase {
  std::string host;
  std::wstring wide;
};

TEST(HostNames, MapBothWays) {
  const NameCase cases[] = {
      NameCase{"plain.txt", L"plain.txt"}, NameCase{"", L""},
      // UTF-8 text, inside and outside the Basic Multilingual Plane.
      NameCase{"caf\xC3\xA9", L"caf\u00E9"},
      NameCase{"\xE2\x82\xAC", L"\u20AC"},
      NameCase{"\xF0\x9F\x98\x80.jpg", L"\U0001F600.jpg"},
      // Characters a Windows name cannot hold move to U+F000 + code.
      NameCase{"a\\b", L"a\uF05Cb"}, NameCase{"c:d", L"c\uF03Ad"},
      NameCase{"*?\"<>|", L"\uF02A\uF03F\uF022\uF03C\uF03E\uF07C"},
      NameCase{"tab\there", L"tab\uF009here"},
      NameCase{"\x01\x1F", L"\uF001\uF01F"},
      // Invalid UTF-8 bytes become U+DC80..U+DCFF.
      NameCase{"\xFF", L"\xDCFF"}, NameCase{"a\x80z", L"a\xDC80z"},
      NameCase{"\xC3", L"\xDCC3"},                      // cut sequence
      NameCase{"\xC0\xAF", L"\xDCC0\xDCAF"},            // overlong '/'
      NameCase{"\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},  // surrogate
      NameCase{"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
      // The UTF-8 spelling of a stand-in stays bytes, so that it does not
      // meet the name that holds the real character.
      NameCase{"\xEF\x81\x9C", L"\xDCEF\xDC81\xDC9C"},
      // Private-use characters that stand for nothing are plain text.
      NameCase{"\xEF\x81\x81", L"\uF041"}, NameCase{"\xEF\x80\x80", L"\uF000"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(WideNameFromHost(cases[i].host), cases[i].wide);
    EXPECT_EQ(HostNameFromWide(cases[i].wide), cases[i].host);
  }
}

TEST(HostNamesRoundTrip, EveryByteStringSurvives) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string name(1 + random() % 12, '\0');
    for (char& c : name) {
      // Favour the bytes that make and break UTF-8 sequences.
      uint32_t pick = random() % 4;
      c = static_cast<char>(pick == 0   ? 0x80 + random() % 0x40
                            : pick == 1 ? 0xC0 + random() % 0x40
                                        : 1 + random() % 0xFF);
      if (c == '/') c = 'x';
    }
    std::wstring wide = WideNameFromHost(name);
    ASSERT_EQ(HostNameFromWide(wide), name);
    for (wchar_t w : wide) {
      ASSERT_FALSE(w == L'\\' || w == L'/' || w == L':' || w == L'*' ||
                   w == L'?' || (w >= 0 && w < 32))
          << "character " << static_cast<int>(w) << " left in a wide name";
    }
  }
}

TEST(HostNamesRoundTrip, WindowsNamesSurvive) {
  for (std::wstring name :
       {L"Report 2024.docx", L"\u00C4rger \u00FCber \u00DF",
        L"\u65E5\u672C\u8A9E", L"\U0001F4C1 folder", L"\uF05C\uF03A"}) {
    EXPECT_EQ(WideNameFromHost(HostNameFromWide(name)), name);
  }
}

}  // namespace
}  // namespace korvex::posix
