// LabelCtrl: a label that paints its own text in a chosen colour over a
// transparent or filled background. Its static-control style bits choose
// the alignment, the elision and the wrapping; the monitor's language
// chooses the font.
#ifndef KORVEX_MONITOR_QT_LABEL_CTRL_H_
#define KORVEX_MONITOR_QT_LABEL_CTRL_H_

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// The static-control style bits a label understands.
inline constexpr uint32_t kSsCenter = 0x1;
inline constexpr uint32_t kSsRight = 0x2;
inline constexpr uint32_t kSsNoPrefix = 0x80;
inline constexpr uint32_t kSsCenterImage = 0x200;
inline constexpr uint32_t kSsEndEllipsis = 0x4000;
inline constexpr uint32_t kSsPathEllipsis = 0x8000;
inline constexpr uint32_t kSsWordEllipsis = 0xC000;

// How a label lays its text out.
struct LabelLayout {
  Qt::Alignment alignment;
  Qt::TextElideMode elide = Qt::ElideNone;
  bool wrap = true;
  // "&" marks a mnemonic (shown underlined) unless kSsNoPrefix is set.
  bool mnemonic = true;

  friend bool operator==(const LabelLayout&, const LabelLayout&) = default;
};

LabelLayout LabelLayoutOf(uint32_t style);

// The font for the monitor's language ("Language" value): "MS UI Gothic"
// two pixels smaller for Japanese and both Chinese scripts, else
// "Verdana"; weight 700 when bold, else 400. `height` is in pixels.
QFont LabelFont(std::wstring_view language, int height, bool bold);

class LabelCtrl : public QWidget {
 public:
  LabelCtrl(QWidget* parent, uint32_t style, std::wstring_view language);

  void SetText(const QString& text);
  void SetTextColor(QColor color);
  // No colour: transparent, the parent's picture shows through.
  void SetBackground(std::optional<QColor> color);
  void SetBold(bool bold);
  void SetFontHeight(int height);

  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateFont();

  const LabelLayout layout_;
  const std::wstring language_;
  QString text_;
  QColor text_color_{Qt::black};
  std::optional<QColor> background_;
  bool bold_ = false;
  int height_ = 13;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_LABEL_CTRL_H_
