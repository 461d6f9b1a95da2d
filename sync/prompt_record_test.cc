#include "sync/prompt_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text.h"

namespace korvex {
namespace {

constexpr wchar_t kSmile = 0x1F600;  // two UTF-16 units: D83D DE00

std::wstring Repeat(wchar_t c, size_t count) { return std::wstring(count, c); }

// The record's bytes as the reader sees them.
std::string Bytes(const PromptRecord& record) {
  std::string bytes(sizeof record, '\0');
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// 44 zero bytes, the text in UTF-16LE, its 0, zeros to 1776 bytes.
std::string Expected(const std::wstring& shown) {
  std::string bytes(44, '\0');
  bytes += EncodeUtf16Le(shown);
  bytes.resize(1776, '\0');
  return bytes;
}

TEST(PromptRecordTest, TheFolderIsShownWholeUpTo250UnitsElseByItsEnd) {
  const std::wstring digits = L"0123456789";
  std::wstring long300;
  for (int i = 0; i < 30; ++i) long300 += digits;
  struct Case {
    const char* name;
    std::wstring folder;
    std::wstring shown;
  };
  const Case cases[] = {
      {"empty", L"", L""},
      {"250 characters as they are", Repeat(L'a', 250), Repeat(L'a', 250)},
      {"251 characters: the last 247", L"b" + Repeat(L'a', 250),
       L"..." + Repeat(L'a', 247)},
      {"300 characters: the last 247", long300,
       L"..." + long300.substr(300 - 247)},
      // A character outside the BMP counts two units.
      {"249 characters of 250 units as they are", Repeat(L'a', 248) + kSmile,
       Repeat(L'a', 248) + kSmile},
      {"250 characters of 251 units: cut", Repeat(L'a', 249) + kSmile,
       L"..." + Repeat(L'a', 245) + kSmile},
      // 53 + 2 + 245 units: the pair starts the last 247 and is kept.
      {"a pair that starts the tail is kept",
       Repeat(L'a', 53) + kSmile + Repeat(L'b', 245),
       L"..." + std::wstring(1, kSmile) + Repeat(L'b', 245)},
      // 52 + 2 + 246 units: the cut falls inside the pair, whose low half
      // is dropped rather than shown alone.
      {"a pair split by the cut is dropped",
       Repeat(L'a', 52) + kSmile + Repeat(L'b', 246),
       L"..." + Repeat(L'b', 246)},
      {"a half without its partner is dropped",
       L"E:\\a" + std::wstring(1, wchar_t{0xD800}) + L"b" +
           std::wstring(1, wchar_t{0xDC00}),
       L"E:\\ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PromptRecord record = MakePromptRecord(c.folder);
    EXPECT_EQ(Bytes(record), Expected(c.shown));
    EXPECT_LE(Utf16Length(PromptRecordFolder(record)), kPromptFolderUnits);
  }
}

}  // namespace
}  // namespace korvex
