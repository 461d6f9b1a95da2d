/*
 * Turns a label's style bits into a Qt alignment, an elision mode, a wrap choice and a mnemonic
 * choice, once at construction, and picks a font by language, pixel height and weight. LabelCtrl
 * keeps its text, colours and font settings. Each setter stores its value and schedules a repaint,
 * and the font setters rebuild the font first. paintEvent fills the optional background, then
 * draws the text with the stored flags.
 */
#include "monitor/qt/label_ctrl.h"

#include <QFontMetrics>
#include <QPainter>

namespace korvex {
namespace {

// Any of these keeps the text on one line.
constexpr uint32_t kNoWrapBits = 0xC20C;

bool IsAsianLanguage(std::wstring_view language) {
  return language == L"Japanese" || language == L"SChinese" ||
         language == L"TChinese";
}

}  // namespace

LabelLayout LabelLayoutOf(uint32_t style) {
  LabelLayout layout;
  Qt::Alignment horizontal = Qt::AlignLeft;
  if ((style & kSsCenter) != 0) {
    horizontal = Qt::AlignHCenter;
  } else if ((style & kSsRight) != 0) {
    horizontal = Qt::AlignRight;
  }
  const Qt::Alignment vertical =
      (style & kSsCenterImage) != 0 ? Qt::AlignVCenter : Qt::AlignTop;
  layout.alignment = horizontal | vertical;
  // The switch masks the style with kSsWordEllipsis and compares the result. End and word ellipsis
  // both elide on the right, path ellipsis elides in the middle, and any other value leaves the
  // text unelided.
  switch (style & kSsWordEllipsis) {
    case kSsEndEllipsis:
    case kSsWordEllipsis:
      layout.elide = Qt::ElideRight;
      break;
    case kSsPathEllipsis:
      layout.elide = Qt::ElideMiddle;
      break;
    default:
      break;
  }
  layout.wrap = (style & kNoWrapBits) == 0;
  layout.mnemonic = (style & kSsNoPrefix) == 0;
  return layout;
}

QFont LabelFont(std::wstring_view language, int height, bool bold) {
  const bool asian = IsAsianLanguage(language);
  QFont font(asian ? QStringLiteral("MS UI Gothic")
                   : QStringLiteral("Verdana"));
  // Asian-language fonts are two pixels smaller, and the size never drops below 1. Example: height
  // 12 gives 10 pixels for Japanese and 12 for German, and height 2 gives 1 for Japanese.
  font.setPixelSize(std::max(1, asian ? height - 2 : height));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

LabelCtrl::LabelCtrl(QWidget* parent, uint32_t style,
                     std::wstring_view language)
    : QWidget(parent), layout_(LabelLayoutOf(style)), language_(language) {
  UpdateFont();
}

void LabelCtrl::SetText(const QString& text) {
  text_ = text;
  update();
}

void LabelCtrl::SetTextColor(QColor color) {
  text_color_ = color;
  update();
}

void LabelCtrl::SetBackground(std::optional<QColor> color) {
  background_ = color;
  update();
}

void LabelCtrl::SetBold(bool bold) {
  bold_ = bold;
  UpdateFont();
}

void LabelCtrl::SetFontHeight(int height) {
  height_ = height;
  UpdateFont();
}

void LabelCtrl::UpdateFont() {
  setFont(LabelFont(language_, height_, bold_));
  update();
}

void LabelCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (background_) painter.fillRect(rect(), *background_);
  painter.setPen(text_color_);
  int flags = static_cast<int>(layout_.alignment);
  if (layout_.wrap) flags |= Qt::TextWordWrap;
  flags |= layout_.mnemonic ? Qt::TextShowMnemonic : 0;
  QString shown = text_;
  // Elision is measured with the current font against the widget's full width. The mnemonic flag
  // is passed on so that an "&" marking a mnemonic is not counted as drawn text.
  if (layout_.elide != Qt::ElideNone) {
    shown = QFontMetrics(font()).elidedText(text_, layout_.elide, width(),
                                            flags & Qt::TextShowMnemonic);
  }
  painter.drawText(rect(), flags, shown);
}

}  // namespace korvex
