/*
 * Tests the welcome window offscreen: frame flags, role, title, size and mask, texts, button
 * place, which keys hide it, and which pictures it shows with a language library, including
 * pictures that do not fit. Each test's OffscreenApplication is made before any dialog.
 */
#include "monitor/qt/welcome_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "monitor/qt/bitmap_button.h"
#include "monitor/qt/label_ctrl.h"
#include "monitor/qt/language_bitmaps_test_fixture.h"
#include "monitor/qt/monitor_bitmaps.h"
#include "monitor/qt/offscreen_application.h"

namespace korvex {
namespace {

class WelcomeDialogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so application_ exists before the dialog and outlives
  // it. processEvents lets Present's zero-delay raise and activation run before any test body.
  WelcomeDialogTest() : dialog_(WelcomeTextsFor(strings_)) {
    dialog_.Present();
    QCoreApplication::processEvents();
  }

  OffscreenApplication application_;
  MonitorStrings strings_;
  WelcomeDialog dialog_;
};

TEST_F(WelcomeDialogTest, FramelessWithRoleTitleTextsAndTheWholeCut) {
  EXPECT_TRUE(dialog_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dialog_.windowRole(), "MonitorDialog");
  EXPECT_EQ(dialog_.windowTitle(), "Korvex Tapstone");
  const QImage background = MonitorBitmap(kBitmapBackground);
  EXPECT_EQ(dialog_.size(), background.size());
  EXPECT_EQ(dialog_.mask(), ShapeOf(background, ShapeCut::kWholePicture));
  EXPECT_EQ(
      dialog_.heading()->text(),
      QString::fromStdWString(L"Welcome to the Korvex Tapstone\u2122 Setup"));
  EXPECT_EQ(dialog_.button_caption()->text(), "Cancel");
  EXPECT_EQ(dialog_.button()->geometry(), QRect(400, 272, 87, 20));
  // (440,284) lies inside both the button and its caption. The button must be found there because
  // the caption lets the mouse through.
  EXPECT_EQ(dialog_.childAt(440, 284), dialog_.button());
}

TEST_F(WelcomeDialogTest, EnterAndEscapeDoNothingAltF4Hides) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    // Each key goes to the button, which holds the focus. None of the three may hide the dialog.
    QTest::keyClick(dialog_.button(), key);
    EXPECT_TRUE(dialog_.isVisible()) << key;
  }
  QTest::keyClick(&dialog_, Qt::Key_F4, Qt::AltModifier);
  EXPECT_FALSE(dialog_.isVisible());
}

TEST_F(WelcomeDialogTest, TheButtonHidesIt) {
  QTest::mouseClick(dialog_.button(), Qt::LeftButton);
  EXPECT_FALSE(dialog_.isVisible());
}

// A window made with a language library's pictures.
class WelcomePicturesTest : public ::testing::Test {
 protected:
  // Each call builds a fresh dialog around the given pictures and lets pending events run, as the
  // fixture above does.
  std::unique_ptr<WelcomeDialog> Show(
      std::shared_ptr<const LanguageBitmaps> bitmaps) {
    MonitorStrings strings;
    strings.set_bitmaps(std::move(bitmaps));
    auto dialog = std::make_unique<WelcomeDialog>(WelcomeTextsFor(strings));
    dialog->Present();
    QCoreApplication::processEvents();
    return dialog;
  }

  // Where the layout puts the welcome picture, and a part of the header
  // band that no control covers.
  static constexpr QRect kPicture{30, 110, 120, 90};
  static constexpr QRect kHeader{14, 14, 492, 40};

  OffscreenApplication application_;
};

TEST_F(WelcomePicturesTest, TheGermanPictureAtItsPlaceTheBuiltInOnesElsewhere) {
  const LanguageBitmap& german = TapstoneBitmapTable[0];
  const QImage german_picture =
      QImage::fromData(german.png, static_cast<int>(german.size))
          .convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(german_picture.size(), kPicture.size());
  std::unique_ptr<WelcomeDialog> dialog = Show(testing::GermanBitmaps());
  // The picture's place must show the German welcome picture pixel for pixel.
  EXPECT_EQ(testing::Shown(*dialog, kPicture), german_picture);
  const QImage background = MonitorBitmap(kBitmapBackground);
  // Per these expectations, the German library leaves the background to the built-in picture: the
  // header band and the mask match it.
  EXPECT_EQ(testing::Shown(*dialog, kHeader), background.copy(kHeader));
  EXPECT_EQ(dialog->mask(), ShapeOf(background, ShapeCut::kWholePicture));
  const QImage button = testing::Shown(*dialog->button(), {0, 0, 87, 20});
  // Either picture is accepted, since the button may or may not hold the focus after Present.
  EXPECT_TRUE(button == MonitorBitmap(kBitmapButtonUp) ||
              button == MonitorBitmap(kBitmapButtonFocus));
}

// Pictures that start-up would have refused: the window takes the built-in
// ones and keeps its layout and shape.
TEST_F(WelcomePicturesTest, PicturesThatDoNotFitLeaveTheBuiltInOnes) {
  const QImage background = MonitorBitmap(kBitmapBackground);
  // Each entry fails differently: the background is 300x200, the welcome picture is six bytes that
  // do not decode, and the button picture is 120x40.
  std::unique_ptr<WelcomeDialog> dialog = Show(testing::UncheckedBitmaps({
      {kBitmapBackground, testing::EncodedImage(background.scaled(300, 200))},
      {kBitmapWelcomePicture, {0x89, 'P', 'N', 'G', 0, 0}},
      {kBitmapButtonUp,
       testing::EncodedImage(
           testing::Inverted(kBitmapButtonUp).scaled(120, 40))},
  }));
  // Size and mask still come from the built-in background, so the rescaled one was refused.
  EXPECT_EQ(dialog->size(), background.size());
  EXPECT_EQ(dialog->mask(), ShapeOf(background, ShapeCut::kWholePicture));
  EXPECT_EQ(testing::Shown(*dialog, kHeader), background.copy(kHeader));
  EXPECT_EQ(testing::Shown(*dialog, kPicture),
            MonitorBitmap(kBitmapWelcomePicture));
  // The button keeps its 87x20 geometry, so the larger button picture was not taken either.
  EXPECT_EQ(dialog->button()->geometry(), QRect(400, 272, 87, 20));
}

}  // namespace
}  // namespace korvex
