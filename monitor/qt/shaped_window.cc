/*
 * Builds the frameless base window. The constructor picks the background, fixes the window to its
 * size and masks it by the magenta cut. paintEvent draws that picture, and the mouse handlers move
 * the window during a left-button drag.
 */
#include "monitor/qt/shaped_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "monitor/qt/monitor_bitmaps.h"

namespace korvex {

ShapedWindow::ShapedWindow(const std::wstring& title, const char* role,
                           ShapeCut cut, Qt::WindowFlags more_flags,
                           const LanguageBitmaps* bitmaps)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | more_flags),
      background_(MonitorBitmap(kBitmapBackground, bitmaps)) {
  setWindowTitle(QString::fromStdWString(title));
  setWindowRole(QString::fromLatin1(role));
  // Size and mask come from the same image, so the background and the window's shape always agree.
  setFixedSize(background_.size());
  setMask(ShapeOf(background_, cut));
}

void ShapedWindow::Present() {
  show();
  // Qt asks for the focus once the window is mapped.
  QTimer::singleShot(0, this, [this] {
    raise();
    activateWindow();
  });
}

void ShapedWindow::paintEvent(QPaintEvent*) {
  QPainter(this).drawImage(0, 0, background_);
}

void ShapedWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  drag_from_ = event->globalPosition().toPoint();
}

void ShapedWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint now = event->globalPosition().toPoint();
  // Moving by the difference of two screen positions keeps the pointer over the same point of the
  // window. For example, a move from (100,50) to (103,48) shifts the window by (3,-2).
  move(pos() + (now - drag_from_));
  drag_from_ = now;
}

void ShapedWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace korvex
