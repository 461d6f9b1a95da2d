/*
 * Paints a button from one of four pictures, chosen at each paint by its state; MonitorBitmap
 * takes each picture from the language bitmaps or from the built-in set.
 */
#include "monitor/qt/bitmap_button.h"

#include <QPainter>

#include "monitor/qt/monitor_bitmaps.h"

namespace korvex {

BitmapButton::BitmapButton(QWidget* parent, const LanguageBitmaps* bitmaps)
    : QAbstractButton(parent),
      up_(QPixmap::fromImage(MonitorBitmap(kBitmapButtonUp, bitmaps))),
      down_(QPixmap::fromImage(MonitorBitmap(kBitmapButtonDown, bitmaps))),
      focus_(QPixmap::fromImage(MonitorBitmap(kBitmapButtonFocus, bitmaps))),
      disabled_(
          QPixmap::fromImage(MonitorBitmap(kBitmapButtonDisabled, bitmaps))) {
  setFocusPolicy(Qt::StrongFocus);
  resize(up_.size());
}

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A disabled button shows the disabled picture even while pressed, and pressed takes precedence
  // over focused; otherwise the up picture shows.
  const QPixmap* picture = &up_;
  if (!isEnabled()) {
    picture = &disabled_;
  } else if (isDown()) {
    picture = &down_;
  } else if (hasFocus()) {
    picture = &focus_;
  }
  painter.drawPixmap(0, 0, *picture);
}

}  // namespace korvex
