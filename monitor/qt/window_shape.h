// The shape of the monitor's windows, read from the background picture:
// magenta pixels (255, 0, 255) lie outside the window.
#ifndef KORVEX_MONITOR_QT_WINDOW_SHAPE_H_
#define KORVEX_MONITOR_QT_WINDOW_SHAPE_H_

#include <QImage>
#include <QRegion>

namespace korvex {

enum class ShapeCut {
  // Only the border band: the 11 leftmost and 10 rightmost columns, the
  // 11 top and 10 bottom rows. Magenta inside stays a colour.
  kBorderBand,
  // Every magenta run of the picture.
  kWholePicture,
};

// The window's region: the picture's rectangle less the horizontal runs of
// magenta that `cut` examines. A cut only removes: nothing outside the
// picture's rectangle is ever part of the shape.
QRegion ShapeOf(const QImage& picture, ShapeCut cut);

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_WINDOW_SHAPE_H_
