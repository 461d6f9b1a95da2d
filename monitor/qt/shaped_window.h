// The frame of the monitor's windows: no caption bar, the background
// picture 142 painted whole, the window's shape cut from its magenta, and
// a drag anywhere on the window moves it by the mouse's displacement.
#ifndef KORVEX_MONITOR_QT_SHAPED_WINDOW_H_
#define KORVEX_MONITOR_QT_SHAPED_WINDOW_H_

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <string>

#include "monitor/language_bitmaps.h"
#include "monitor/qt/window_shape.h"

namespace korvex {

class ShapedWindow : public QWidget {
 public:
  // The background is the language library's where `bitmaps` (may be
  // null) has one that fits.
  ShapedWindow(const std::wstring& title, const char* role, ShapeCut cut,
               Qt::WindowFlags more_flags, const LanguageBitmaps* bitmaps);

  // Shows the window in front and asks for the focus (no window manager
  // gives it to a new window).
  void Present();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const QImage background_;
  bool dragging_ = false;
  // The mouse's screen position at the last step of a drag.
  QPoint drag_from_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_SHAPED_WINDOW_H_
