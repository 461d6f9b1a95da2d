#include "monitor/qt/welcome_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include "monitor/qt/bitmap_button.h"
#include "monitor/qt/label_ctrl.h"
#include "monitor/qt/monitor_bitmaps.h"
#include "monitor/qt/offscreen_application.h"

namespace korvex {
namespace {

class WelcomeDialogTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(dialog_.childAt(440, 284), dialog_.button());
}

TEST_F(WelcomeDialogTest, EnterAndEscapeDoNothingAltF4Hides) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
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

}  // namespace
}  // namespace korvex
