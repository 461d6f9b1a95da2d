// A button drawn from four pictures by its state: up, down (pressed),
// focused and disabled. Its caption is a separate label above it.
#ifndef KORVEX_MONITOR_QT_BITMAP_BUTTON_H_
#define KORVEX_MONITOR_QT_BITMAP_BUTTON_H_

#include <QAbstractButton>
#include <QPixmap>

#include "monitor/language_bitmaps.h"

namespace korvex {

class BitmapButton : public QAbstractButton {
 public:
  // The button takes the size of the up picture. Each picture is the
  // language library's where `bitmaps` (may be null) has one that fits.
  BitmapButton(QWidget* parent, const LanguageBitmaps* bitmaps);

  QSize sizeHint() const override { return up_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap up_;
  const QPixmap down_;
  const QPixmap focus_;
  const QPixmap disabled_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_BITMAP_BUTTON_H_
