/*
 * Starts from the picture's full rectangle and subtracts a one-pixel-high rectangle for each
 * horizontal magenta run. The runs come from every row, or for the band cut from the top 11 and
 * bottom 10 rows in full and only the edge columns between.
 */
#include "monitor/qt/window_shape.h"

#include <algorithm>

namespace korvex {
namespace {

constexpr int kBandLeft = 11;
constexpr int kBandRight = 10;
constexpr int kBandTop = 11;
constexpr int kBandBottom = 10;
constexpr QRgb kMagenta = qRgb(255, 0, 255);

// Removes the magenta runs of row `y` between columns [from, to).
void CutRuns(const QImage& picture, int y, int from, int to, QRegion* shape) {
  int x = from;
  while (x < to) {
    // Only the low 24 bits are compared, so alpha never affects the match.
    if ((picture.pixel(x, y) & 0xFFFFFF) != (kMagenta & 0xFFFFFF)) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < to &&
           (picture.pixel(x, y) & 0xFFFFFF) == (kMagenta & 0xFFFFFF)) {
      ++x;
    }
    *shape -= QRegion(start, y, x - start, 1);
  }
}

}  // namespace

QRegion ShapeOf(const QImage& picture, ShapeCut cut) {
  const int width = picture.width();
  const int height = picture.height();
  QRegion shape(0, 0, width, height);
  for (int y = 0; y < height; ++y) {
    const bool whole_row = cut == ShapeCut::kWholePicture || y < kBandTop ||
                           y >= height - kBandBottom;
    if (whole_row) {
      CutRuns(picture, y, 0, width, &shape);
      continue;
    }
    const int left_end = std::min(kBandLeft, width);
    // max keeps the right band from starting inside the left one. For example, width 15 gives
    // left_end 11 and right_start 11.
    const int right_start = std::max(left_end, width - kBandRight);
    CutRuns(picture, y, 0, left_end, &shape);
    CutRuns(picture, y, right_start, width, &shape);
  }
  return shape;
}

}  // namespace korvex
