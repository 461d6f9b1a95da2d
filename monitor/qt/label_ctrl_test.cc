#include "monitor/qt/label_ctrl.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>
#include <string_view>

#include "monitor/qt/offscreen_application.h"

namespace korvex {
namespace {

TEST(LabelLayoutOfTest, StyleBitsChooseAlignmentElisionAndWrapping) {
  const Qt::Alignment left_top = Qt::AlignLeft | Qt::AlignTop;
  struct Case {
    uint32_t style;
    LabelLayout layout;
  } cases[] = {
      {0, {left_top, Qt::ElideNone, true, true}},
      {kSsCenter, {Qt::AlignHCenter | Qt::AlignTop, Qt::ElideNone, true, true}},
      {kSsRight, {Qt::AlignRight | Qt::AlignTop, Qt::ElideNone, true, true}},
      // 0x3: centred wins, as the bits are read in that order; and 0x4
      // (a frame style) keeps the text on one line.
      {0x3, {Qt::AlignHCenter | Qt::AlignTop, Qt::ElideNone, true, true}},
      {0x4, {left_top, Qt::ElideNone, false, true}},
      {0x8, {left_top, Qt::ElideNone, false, true}},
      {kSsCenterImage,
       {Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone, false, true}},
      {kSsCenter | kSsCenterImage,
       {Qt::AlignHCenter | Qt::AlignVCenter, Qt::ElideNone, false, true}},
      {kSsNoPrefix, {left_top, Qt::ElideNone, true, false}},
      {0x20, {left_top, Qt::ElideNone, true, true}},
      {kSsEndEllipsis, {left_top, Qt::ElideRight, false, true}},
      {kSsPathEllipsis, {left_top, Qt::ElideMiddle, false, true}},
      {kSsWordEllipsis, {left_top, Qt::ElideRight, false, true}},
      // Bits a label does not know change nothing.
      {0x10, {left_top, Qt::ElideNone, true, true}},
  };
  for (const Case& c : cases) {
    const LabelLayout layout = LabelLayoutOf(c.style);
    EXPECT_EQ(layout.alignment, c.layout.alignment) << std::hex << c.style;
    EXPECT_EQ(layout.elide, c.layout.elide) << std::hex << c.style;
    EXPECT_EQ(layout.wrap, c.layout.wrap) << std::hex << c.style;
    EXPECT_EQ(layout.mnemonic, c.layout.mnemonic) << std::hex << c.style;
  }
}

TEST(LabelFontTest, TheLanguageChoosesFamilyAndHeight) {
  OffscreenApplication application;
  struct Case {
    std::wstring_view language;
    int height;
    bool bold;
    const char* family;
    int pixels;
    int weight;
  } cases[] = {
      {L"Japanese", 13, false, "MS UI Gothic", 11, 400},
      {L"SChinese", 13, false, "MS UI Gothic", 11, 400},
      {L"TChinese", 20, true, "MS UI Gothic", 18, 700},
      {L"German", 13, false, "Verdana", 13, 400},
      {L"", 13, true, "Verdana", 13, 700},
      // Compared exactly, as the language's library is chosen.
      {L"japanese", 13, false, "Verdana", 13, 400},
  };
  for (const Case& c : cases) {
    const QFont font = LabelFont(c.language, c.height, c.bold);
    EXPECT_EQ(font.family().toStdString(), c.family);
    EXPECT_EQ(font.pixelSize(), c.pixels);
    EXPECT_EQ(font.weight(), c.weight);
  }
}

// The installed faces stand in for the Windows names, so a Japanese or
// Chinese label is drawn in a font that has its characters, not in boxes
// or in a fallback picked glyph by glyph.
TEST(LabelFontTest, TheNamedFacesAreFontsThatCoverTheirScripts) {
  OffscreenApplication application;
  struct Case {
    std::wstring_view language;
    const char* family;
    std::u16string_view text;
  } cases[] = {
      {L"Japanese", "WenQuanYi Micro Hei",
       u"\u65e5\u672c\u8a9e\u30c9\u30e9\u30a4\u30d6"},
      {L"SChinese", "WenQuanYi Micro Hei", u"\u9a71\u52a8\u5668"},
      {L"TChinese", "WenQuanYi Micro Hei", u"\u9a45\u52d5\u5668"},
      {L"German", "DejaVu Sans", u"L\u00e4ufwerk \u00fc\u00df"},
  };
  for (const Case& c : cases) {
    const QFont font = LabelFont(c.language, 13, false);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), c.family);
    const QRawFont face = QRawFont::fromFont(font);
    for (const char16_t unit : c.text) {
      EXPECT_TRUE(face.supportsCharacter(QChar(unit)))
          << std::hex << static_cast<int>(unit);
    }
  }
}

}  // namespace
}  // namespace korvex
