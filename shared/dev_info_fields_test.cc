/*
 * Checks the field helpers against fields filled to their end, texts cut at a surrogate pair, and
 * the volume entries of a record.
 */
#include "shared/dev_info_fields.h"

#include <gtest/gtest.h>

#include <array>

namespace korvex {
namespace {

TEST(DevInfoFieldsTest, TextStopsAtZeroOrAtTheFieldsEnd) {
  KVX_DEV_INFO_STRUCT record{};
  // 17 characters fill productId with no terminator; revision follows.
  EXPECT_TRUE(SetFieldText(record.productId, L"ABCDEFGHIJKLMNOPQ"));
  // Written after productId so that, if FieldText read past productId's missing terminator, it
  // would run into these units.
  EXPECT_TRUE(SetFieldText(record.revision, L"1.0"));
  EXPECT_EQ(ProductIdOf(record), L"ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(RevisionOf(record), L"1.0");
}

TEST(DevInfoFieldsTest, SettingCutsToTheFieldAndKeepsSurrogatePairsWhole) {
  std::array<char16_t, 4> field;
  field.fill(u'x');
  EXPECT_FALSE(SetFieldText(field, L"abcde"));
  EXPECT_EQ(FieldText(field), L"abcd");

  // U+1F600 needs two units; with one unit left it is dropped whole.
  EXPECT_FALSE(SetFieldText(field, L"abc\U0001F600"));
  EXPECT_EQ(FieldText(field), L"abc");
  EXPECT_EQ(field[3], u'\0');

  EXPECT_TRUE(SetFieldText(field, L"a\U0001F600"));
  EXPECT_EQ(FieldText(field), L"a\U0001F600");
  EXPECT_EQ(field[3], u'\0');  // the rest is zeroed
}

TEST(DevInfoFieldsTest, VolumeEntries) {
  KVX_DEV_INFO_STRUCT record{};
  // Six units counting the array's own zero, so entry 1 starts at unit 3, the 'F'.
  const char16_t volumes[] = u"E:\0F:";
  std::copy(std::begin(volumes), std::end(volumes), record.volumes);
  EXPECT_EQ(VolumesTextOf(record), L"E:");
  EXPECT_EQ(VolumeEntryOf(record, 1), L"F:");
  EXPECT_EQ(VolumeLetterOf(record, 1), L'F');
  // Entry 2 reads as empty because the record was zero-initialised. The index kMaxVolumeEntries,
  // by contrast, is refused without reading.
  EXPECT_EQ(VolumeEntryOf(record, 2), L"");
  EXPECT_EQ(VolumeEntryOf(record, kMaxVolumeEntries), L"");
  EXPECT_EQ(VolumeLetterOf(record, kMaxVolumeEntries), 0);
  EXPECT_FALSE(IsLockedVolumesText(record));

  SetFieldText(record.volumes, L"LOCKED");
  EXPECT_TRUE(IsLockedVolumesText(record));
}

}  // namespace
}  // namespace korvex
