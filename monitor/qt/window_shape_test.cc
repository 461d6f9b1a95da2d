#include "monitor/qt/window_shape.h"

#include <gtest/gtest.h>

#include "monitor/qt/monitor_bitmaps.h"

namespace korvex {
namespace {

constexpr QRgb kMagenta = qRgb(255, 0, 255);

// 40 x 40, grey, with magenta runs: in the top band, in the left and right
// bands of a middle row, one in the middle of the picture, and one that
// starts in the left band and goes on past it.
QImage SmallPicture() {
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(qRgb(128, 128, 128));
  auto run = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) picture.setPixel(x, y, kMagenta);
  };
  run(0, 0, 4);
  run(15, 0, 3);
  run(20, 36, 40);
  run(15, 18, 22);
  run(22, 8, 14);
  run(39, 30, 40);
  return picture;
}

TEST(ShapeOfTest, TheBandCutLeavesTheMiddleAndTheWholeCutTakesIt) {
  const QImage picture = SmallPicture();
  const QRegion band = ShapeOf(picture, ShapeCut::kBorderBand);
  const QRegion whole = ShapeOf(picture, ShapeCut::kWholePicture);
  struct Case {
    QPoint pixel;
    bool in_band_shape;
    bool in_whole_shape;
  } cases[] = {
      {{0, 0}, false, false},   {{3, 0}, false, false},
      {{4, 0}, true, true},     {{2, 15}, false, false},
      {{39, 20}, false, false}, {{35, 20}, true, true},
      {{18, 15}, true, false},  {{21, 15}, true, false},
      {{10, 22}, false, false}, {{11, 22}, true, false},
      {{13, 22}, true, false},  {{39, 39}, false, false},
      {{20, 20}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(band.contains(c.pixel), c.in_band_shape)
        << c.pixel.x() << "," << c.pixel.y();
    EXPECT_EQ(whole.contains(c.pixel), c.in_whole_shape)
        << c.pixel.x() << "," << c.pixel.y();
  }
  // Nothing outside the picture is ever part of a shape.
  for (const QRegion& shape : {band, whole}) {
    EXPECT_TRUE(QRect(0, 0, 40, 40).contains(shape.boundingRect()));
    EXPECT_TRUE((shape - QRegion(0, 0, 40, 40)).isEmpty());
  }
}

TEST(ShapeOfTest, AFullyMagentaPictureHasNoShapeLeft) {
  QImage picture(12, 12, QImage::Format_RGB32);
  picture.fill(kMagenta);
  EXPECT_TRUE(ShapeOf(picture, ShapeCut::kWholePicture).isEmpty());
}

// The drawn background: magenta only inside the border band, so that the
// mirror dialog, which cuts only there, shows no magenta; and the corners
// are cut.
TEST(MonitorBitmapsTest, TheBackgroundsMagentaLiesInTheBorderBandOnly) {
  const QImage background = MonitorBitmap(kBitmapBackground);
  ASSERT_FALSE(background.isNull());
  const QRegion band = ShapeOf(background, ShapeCut::kBorderBand);
  EXPECT_EQ(band, ShapeOf(background, ShapeCut::kWholePicture));
  EXPECT_FALSE(band.contains(QPoint(0, 0)));
  EXPECT_FALSE(
      band.contains(QPoint(background.width() - 1, background.height() - 1)));
  for (int id : {kBitmapWelcomePicture, kBitmapButtonUp, kBitmapButtonFocus,
                 kBitmapButtonDisabled, kBitmapButtonDown, kBitmapCodePanel}) {
    EXPECT_FALSE(MonitorBitmap(id).isNull()) << id;
  }
  EXPECT_TRUE(MonitorBitmap(999).isNull());
}

}  // namespace
}  // namespace korvex
