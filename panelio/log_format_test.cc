#include "panelio/log_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {
namespace {

struct Case {
  const wchar_t* format;
  std::vector<KvxLogArg> args;
  const wchar_t* expected;
};

TEST(LogFormatTest, Placeholders) {
  static const char16_t kSerialField[21] = u"KX0001";
  static const char16_t kFullField[3] = {u'a', u'b', u'c'};  // no zero
  const std::wstring owned = L"owned";
  const Case cases[] = {
      // The placeholders the callers use.
      {L"Number of Drives Scanned %d\n", {3}, L"Number of Drives Scanned 3\n"},
      {L"Serial Number -->%s<--", {L"KX 1"}, L"Serial Number -->KX 1<--"},
      {L"%s", {owned}, L"owned"},
      {L"%s|%s", {kSerialField, kFullField}, L"KX0001|abc"},
      {L"-->%S<--", {"KVXuse#1"}, L"-->KVXuse#1<--"},
      {L"%S", {"caf\xe9"}, L"caf\u00e9"},  // 8-bit text is Windows-1252
      {L"%i %u %x %X", {-5, 7u, 255, 255}, L"-5 7 ff FF"},
      {L"%c%c", {L'Z', 'a'}, L"Za"},
      {L"%.2f GB", {931.5}, L"931.50 GB"},
      {L"-->0x%0X<--", {0x9B}, L"-->0x9B<--"},
      {L"100%%", {}, L"100%"},
      // 32-bit arguments stay 32-bit through %x, %u and %d.
      {L"%x %u", {-1, -1}, L"ffffffff 4294967295"},
      {L"%d", {0xFFFFFFFFu}, L"-1"},
      {L"%x", {int64_t{-1}}, L"ffffffffffffffff"},
      {L"%llu %I64u", {UINT64_MAX, uint64_t{6}}, L"18446744073709551615 6"},
      // Flags, width and precision.
      {L"%08x|%-4d|%5s|%.3s|%+d",
       {0xBEEFu, 7, L"ab", L"abcdef", 4},
       L"0000beef|7   |   ab|abc|+4"},
      {L"%3c|", {L'x'}, L"  x|"},
      {L"%f", {3}, L"3.000000"},
      // Length modifiers say nothing: typed arguments print as they are.
      {L"%ld %hs %ls %ws", {5, "a", L"b", L"c"}, L"5 a b c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogText(c.format, c.args), c.expected) << c.format;
  }
}

TEST(LogFormatTest, NeverReadsWhatWasNotPassed) {
  const wchar_t* null_text = nullptr;
  const char* null_narrow = nullptr;
  const Case cases[] = {
      {L"%d and %d", {1}, L"1 and %d"},
      {L"%s", {}, L"%s"},
      {L"%n%p%q", {1}, L"%n%p%q"},  // never written through, never guessed
      {L"end %", {1}, L"end %"},
      {L"end %5.", {1}, L"end %5."},
      {L"%s %S", {null_text, null_narrow}, L"(null) (null)"},
      // A placeholder of another kind prints the argument as it is.
      {L"%d", {L"text"}, L"text"},
      {L"%s", {42}, L"42"},
      {L"%x", {2.5}, L"2.5"},
      {L"%c", {"s"}, L"s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogText(c.format, c.args), c.expected) << c.format;
  }
}

TEST(LogFormatTest, HugeWidthIsClamped) {
  const std::wstring text =
      FormatLogText(L"%999999999d", std::vector<KvxLogArg>{1});
  EXPECT_LE(text.size(), 4096u);
  EXPECT_EQ(text.back(), L'1');
}

}  // namespace
}  // namespace korvex
