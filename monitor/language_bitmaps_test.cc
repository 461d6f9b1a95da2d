#include "monitor/language_bitmaps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Refuses the numbers it was told to, and records every number it was
// asked about: an entry left out before the check never reaches it.
class ScriptedCheck : public BitmapCheck {
 public:
  explicit ScriptedCheck(std::vector<uint32_t> refused = {})
      : refused_(std::move(refused)) {}

  std::wstring Refusal(uint32_t id,
                       std::span<const uint8_t> png) const override {
    asked_.push_back(id);
    sizes_.push_back(png.size());
    if (std::find(refused_.begin(), refused_.end(), id) == refused_.end()) {
      return {};
    }
    return L"its size is 1x1, not 120x90";
  }

  std::vector<uint32_t> refused_;
  mutable std::vector<uint32_t> asked_;
  mutable std::vector<size_t> sizes_;
};

std::vector<uint8_t> Bytes(std::span<const uint8_t> span) {
  return {span.begin(), span.end()};
}

TEST(LanguageBitmapsTest, EachEntryKeptOrLeftOutWithOneLogLine) {
  const unsigned char png[] = {1, 2, 3};
  std::vector<unsigned char> largest(kMaxLanguageBitmapSize, 7);
  struct Case {
    const char* what;
    LanguageBitmap entry;
    bool checked;      // the check is asked about it
    bool kept;         // Find gives its bytes
    const char* line;  // part of its log line; null: none
  } cases[] = {
      {"fits", {143, png, 3}, true, true, nullptr},
      {"the largest allowed",
       {144, largest.data(), kMaxLanguageBitmapSize},
       true,
       true,
       nullptr},
      {"too large",
       {145, png, kMaxLanguageBitmapSize + 1},
       false,
       false,
       "145 not used: 4194305 bytes, more than 4194304"},
      {"no pointer", {146, nullptr, 3}, false, false, "146 not used: no bytes"},
      {"no bytes", {147, png, 0}, false, false, "147 not used: no bytes"},
      {"refused by the check",
       {999, png, 3},
       true,
       false,
       "999 not used: its size is 1x1, not 120x90; the built-in one stands in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LanguageBitmap table[] = {c.entry, {0, nullptr, 0}};
    ScriptedCheck check({999});
    LanguageBitmaps bitmaps;
    const std::vector<std::wstring> log = bitmaps.Read(table, check);
    EXPECT_EQ(check.asked_.size(), c.checked ? 1u : 0u);
    if (c.checked) {
      EXPECT_EQ(check.sizes_[0], c.entry.size);
    }
    if (c.kept) {
      EXPECT_EQ(Bytes(bitmaps.Find(c.entry.id)),
                std::vector<uint8_t>(c.entry.png, c.entry.png + c.entry.size));
    } else {
      EXPECT_TRUE(bitmaps.Find(c.entry.id).empty());
      EXPECT_TRUE(bitmaps.empty());
    }
    if (c.line == nullptr) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_THAT(log[0], HasSubstr(std::wstring(
                              c.line, c.line + std::strlen(c.line))));
    }
  }
}

TEST(LanguageBitmapsTest, ReadsUpToIdZeroAndKeepsItsOwnCopy) {
  unsigned char first[] = {1, 2};
  const unsigned char second[] = {3};
  const unsigned char later[] = {4, 4};
  const LanguageBitmap table[] = {
      {143, first, 2}, {144, second, 1},
      {143, later, 2},  // a number again: the last one accepted
      {999, later, 2},  // refused: the one before it stays
      {0, first, 2},   {151, first, 2},  // after the end
  };
  ScriptedCheck check({999});
  LanguageBitmaps bitmaps;
  EXPECT_THAT(bitmaps.Read(table, check),
              ElementsAre(HasSubstr(L"Language bitmap 999 not used")));
  EXPECT_THAT(check.asked_, ElementsAre(143, 144, 143, 999));
  first[0] = 9;  // the library's bytes are not looked at again
  EXPECT_EQ(Bytes(bitmaps.Find(143)), std::vector<uint8_t>({4, 4}));
  EXPECT_EQ(Bytes(bitmaps.Find(144)), std::vector<uint8_t>({3}));
  EXPECT_TRUE(bitmaps.Find(151).empty());
  EXPECT_TRUE(bitmaps.Find(0).empty());
}

TEST(LanguageBitmapsTest, ATableWithoutAnEndIsReadOnlyToTheLimit) {
  const unsigned char png[] = {1};
  // Entries numbered from 1, with no id 0 within the limit; the entry just
  // past it is an end that must not be needed.
  std::vector<LanguageBitmap> table;
  for (uint32_t id = 1; id <= kMaxLanguageBitmapEntries + 1; ++id) {
    table.push_back({id, png, 1});
  }
  table.push_back({0, nullptr, 0});
  ScriptedCheck check;
  LanguageBitmaps bitmaps;
  EXPECT_THAT(bitmaps.Read(table.data(), check),
              ElementsAre(L"Language bitmap table has no end within 4096 "
                          L"entries; the rest is not read"));
  ASSERT_EQ(check.asked_.size(), kMaxLanguageBitmapEntries);
  EXPECT_EQ(check.asked_.back(), kMaxLanguageBitmapEntries);
  EXPECT_FALSE(bitmaps.Find(kMaxLanguageBitmapEntries).empty());
  EXPECT_TRUE(bitmaps.Find(kMaxLanguageBitmapEntries + 1).empty());

  // An end as the last entry within the limit is an end like any other.
  table[kMaxLanguageBitmapEntries - 1] = {0, nullptr, 0};
  ScriptedCheck again;
  LanguageBitmaps ended;
  EXPECT_TRUE(ended.Read(table.data(), again).empty());
  EXPECT_EQ(again.asked_.size(), kMaxLanguageBitmapEntries - 1);
}

TEST(LanguageBitmapsTest, NoTableNoPictures) {
  ScriptedCheck check;
  LanguageBitmaps bitmaps;
  EXPECT_TRUE(bitmaps.Read(nullptr, check).empty());
  EXPECT_TRUE(bitmaps.empty());
  EXPECT_TRUE(check.asked_.empty());
}

}  // namespace
}  // namespace korvex
