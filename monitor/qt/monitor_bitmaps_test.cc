/*
 * Checks that a language library's picture replaces a built-in one only when the refusal is empty.
 * Each case runs through both the start-up check and the window-side MonitorBitmap, so the two
 * must agree. The second test expects a number the library lacks, and a null library, to give the
 * built-in picture.
 */
#include "monitor/qt/monitor_bitmaps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/qt/language_bitmaps_test_fixture.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;

// Copies the first entry of the linked German table, which must be the welcome picture, so cases
// can hold the bytes and slice them.
std::vector<uint8_t> GermanWelcomePicture() {
  const LanguageBitmap& entry = TapstoneBitmapTable[0];
  EXPECT_EQ(entry.id, static_cast<uint32_t>(kBitmapWelcomePicture));
  return {entry.png, entry.png + entry.size};
}

TEST(LanguageBitmapTest, ALibrarysPictureStandsInOnlyWhereItFits) {
  const std::vector<uint8_t> german = GermanWelcomePicture();
  const QImage german_image =
      QImage::fromData(german.data(), static_cast<int>(german.size()))
          .convertToFormat(QImage::Format_RGB32);
  // The German picture is 120x90 and differs from the built-in one, so a pass in the first case
  // shows the library's picture was really chosen.
  ASSERT_EQ(german_image.size(), QSize(120, 90));
  ASSERT_NE(german_image, MonitorBitmap(kBitmapWelcomePicture));
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> png;
    std::wstring refusal;  // part of why not; empty: it stands in
  } cases[] = {
      {"the German welcome picture", 143, german, L""},
      {"a background of its own", 142,
       testing::EncodedImage(testing::Inverted(142)), L""},
      {"another picture's size", 143,
       testing::EncodedImage(MonitorBitmap(kBitmapButtonUp)),
       L"its size is 87x20, not 120x90"},
      {"not a picture", 143, {'n', 'o', 'p', 'e'}, L"not a PNG picture"},
      {"cut short after its header", 143,
       std::vector<uint8_t>(german.begin(), german.begin() + german.size() / 2),
       L"does not decode"},
      {"of the right size but no PNG", 143,
       testing::EncodedImage(testing::Inverted(143), "BMP"),
       L"not a PNG picture"},
      {"a number without a built-in picture", 148, german,
       L"no built-in picture has this number"},
      {"a number beyond an int", 0x8000008F, german,
       L"no built-in picture has this number"},
  };
  // One check serves every case. Its cast to int turns 0x8000008F negative, so that number finds
  // no built-in picture.
  const auto check = NewQtBitmapCheck();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring refusal = check->Refusal(c.id, c.png);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, L"");
    } else {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    }
    // A window meets a picture that start-up did not check: it takes the
    // built-in one all the same.
    const auto bitmaps = testing::UncheckedBitmaps({{c.id, c.png}});
    const int id = static_cast<int>(c.id);
    // Accepted bytes must come back decoded. Refused ones must give the built-in picture, even
    // though UncheckedBitmaps ran no check at start-up.
    const QImage expected =
        c.refusal.empty()
            ? QImage::fromData(c.png.data(), static_cast<int>(c.png.size()))
                  .convertToFormat(QImage::Format_RGB32)
            : MonitorBitmap(id);
    const QImage chosen = MonitorBitmap(id, bitmaps.get());
    EXPECT_EQ(chosen, expected);
    // Painted as the built-in ones are, whatever the PNG's own format.
    if (!expected.isNull()) {
      EXPECT_EQ(chosen.format(), QImage::Format_RGB32);
    }
  }
}

TEST(LanguageBitmapTest, WithoutALibrarysPictureTheBuiltInOne) {
  const auto bitmaps = testing::GermanBitmaps();
  // The test expects the German library to leave each of these numbers to the built-in picture,
  // just as a null library does.
  for (int id : {kBitmapBackground, kBitmapButtonUp, kBitmapCodePanel}) {
    EXPECT_EQ(MonitorBitmap(id, bitmaps.get()), MonitorBitmap(id)) << id;
    EXPECT_EQ(MonitorBitmap(id, nullptr), MonitorBitmap(id)) << id;
  }
  EXPECT_FALSE(MonitorBitmap(kBitmapBackground).isNull());
  // 148 has no built-in picture, so the result is null even with a library present.
  EXPECT_TRUE(MonitorBitmap(148, bitmaps.get()).isNull());
}

}  // namespace
}  // namespace korvex
