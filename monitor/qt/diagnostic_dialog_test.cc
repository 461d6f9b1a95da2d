/*
 * Tests the diagnostic dialog under an offscreen Qt application: its window flags, title and role,
 * its size and shape from the background picture, and the texts and positions of its controls. It
 * also covers the keyboard and mouse rules for closing, dragging, and texts and pictures supplied
 * by a language table. The fixture builds a dialog from the English strings for a fixed serial and
 * partition, presents it and processes events. Open first delivers deferred deletions, because the
 * dialog deletes itself on close and the QPointer then reads null.
 */
#include "monitor/qt/diagnostic_dialog.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <memory>

#include "monitor/mirror_error_list.h"
#include "monitor/qt/bitmap_button.h"
#include "monitor/qt/label_ctrl.h"
#include "monitor/qt/language_bitmaps_test_fixture.h"
#include "monitor/qt/monitor_bitmaps.h"
#include "monitor/qt/offscreen_application.h"
#include "monitor/qt/window_shape.h"

// The German test library's table, built into this binary.
extern "C" const korvex::LanguageString TapstoneStringTable[];

// The sanitizer runtimes call these hooks to read extra suppressions, so leaks inside the Qt and
// fontconfig libraries, and races reported from or within them, are not reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n"
         "leak:libQt6Test.so\nleak:libfontconfig.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\nrace:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\ncalled_from_lib:libfontconfig.so.1\n";
}

namespace korvex {
namespace {

class DiagnosticDialogTest : public ::testing::Test {
 protected:
  DiagnosticDialogTest() {
    const std::wstring diagnostic =
        FormatDiagnosticCode(L"ABCDEFGH", L"E:", strings_.Get(kStrPartitions),
                             strings_.Get(kStrSerialNumber));
    dialog_ = new DiagnosticDialog(DiagnosticTextsFor(strings_, diagnostic));
    dialog_->Present();
    QCoreApplication::processEvents();
  }
  // After a close the dialog has deleted itself and the QPointer gives null, and deleting a null
  // pointer does nothing, so this destructor is correct both when the dialog is still open and
  // when it has closed.
  ~DiagnosticDialogTest() override { delete dialog_.data(); }

  bool Open() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !dialog_.isNull() && dialog_->isVisible();
  }

  void SendMouse(QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    // The event carries both the local and the global position. It always names the left button as
    // the cause, while `buttons` gives the held state, and that held state is what marks a move as
    // part of a drag.
    QMouseEvent event(type, dialog_->mapFromGlobal(QPointF(global)),
                      QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(dialog_.data(), &event);
  }

  OffscreenApplication application_;
  MonitorStrings strings_;
  QPointer<DiagnosticDialog> dialog_;
};

TEST_F(DiagnosticDialogTest, FramelessOnTopShapedWithTitleRoleAndTexts) {
  EXPECT_TRUE(dialog_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog_->windowTitle(), "Korvex Tapstone");
  EXPECT_EQ(dialog_->windowRole(), "DiagnosticDialog");
  const QImage background = MonitorBitmap(kBitmapBackground);
  EXPECT_EQ(dialog_->size(), background.size());
  EXPECT_EQ(dialog_->mask(), ShapeOf(background, ShapeCut::kBorderBand));
  EXPECT_EQ(dialog_->code_label()->text(),
            "Diagnostic Code: C9C9C96A\nPartition(s): E:\n"
            "Serial Number: ABCDEFGH");
  EXPECT_TRUE(dialog_->service_label()->text().contains("www.korvex.example."));
  EXPECT_EQ(dialog_->ok_caption()->text(), "OK");
  // The controls where the layout puts them; the caption lies over the
  // button and lets its clicks through.
  EXPECT_EQ(dialog_->code_label()->geometry(), QRect(80, 90, 320, 45));
  EXPECT_EQ(dialog_->service_label()->geometry(), QRect(40, 170, 430, 120));
  EXPECT_EQ(dialog_->ok_button()->geometry(), QRect(400, 272, 87, 20));
  EXPECT_EQ(dialog_->ok_caption()->geometry(), QRect(400, 275, 87, 20));
  EXPECT_EQ(dialog_->childAt(440, 280), dialog_->ok_button());
  EXPECT_TRUE(dialog_->ok_button()->hasFocus());
}

TEST_F(DiagnosticDialogTest, EscapeKeepsItOpenEnterClosesOnlyWithOkFocused) {
  QTest::keyClick(dialog_.data(), Qt::Key_Escape);
  EXPECT_TRUE(Open());
  // Return must not close the dialog while OK lacks the focus. The second Return is sent to the
  // button itself, which holds the focus by then.
  dialog_->ok_button()->clearFocus();
  QTest::keyClick(dialog_.data(), Qt::Key_Return);
  EXPECT_TRUE(Open());
  dialog_->ok_button()->setFocus();
  QTest::keyClick(dialog_->ok_button(), Qt::Key_Return);
  EXPECT_FALSE(Open());
}

TEST_F(DiagnosticDialogTest, AltF4Closes) {
  QTest::keyClick(dialog_.data(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_FALSE(Open());
}

TEST_F(DiagnosticDialogTest, AClickOnTheCaptionReachesOkAndCloses) {
  // Where the caption lies, the click goes to the button below it.
  QWidget* target = dialog_->childAt(440, 284);
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier,
                    target->mapFrom(dialog_.data(), QPoint(440, 284)));
  EXPECT_FALSE(Open());
}

TEST_F(DiagnosticDialogTest, ADragMovesItByTheMousesDisplacement) {
  const QPoint start = dialog_->pos();
  const QSize size = dialog_->size();
  const QPoint grab = dialog_->mapToGlobal(QPoint(200, 40));
  SendMouse(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  SendMouse(QEvent::MouseMove, grab + QPoint(10, 5), Qt::LeftButton);
  SendMouse(QEvent::MouseMove, grab + QPoint(30, 20), Qt::LeftButton);
  SendMouse(QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::NoButton);
  // After the release the mouse moves on without the window.
  SendMouse(QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton);
  // Only the moves made while the button is held count: the window shifts by the final
  // displacement (30, 20), whatever the step in between was, and its size stays the same.
  EXPECT_EQ(dialog_->pos(), start + QPoint(30, 20));
  EXPECT_EQ(dialog_->size(), size);
  EXPECT_TRUE(Open());
}

// The German test library's texts; its "%" that is not "%1" stays.
TEST_F(DiagnosticDialogTest, AGermanLibrarysTextsAreShown) {
  MonitorStrings strings;
  strings.Override(TapstoneStringTable);
  strings.set_language(L"German");
  DiagnosticDialog dialog(DiagnosticTextsFor(strings, L"C9C9C96A"));
  EXPECT_EQ(dialog.code_label()->text(),
            "Diagnosecode: C9C9C96A (100 % sicher)");
  EXPECT_TRUE(dialog.service_label()->text().startsWith(
      "Dieses Korvex Tapstone III Turbo muss gewartet werden."));
  // German is not one of the Asian language names, so the labels keep the default font family.
  EXPECT_EQ(dialog.code_label()->font().family(), "Verdana");
}

// A library's background and code panel of the right sizes are painted,
// and the window's shape is cut from that background; the layout stays.
TEST_F(DiagnosticDialogTest, ALibrarysPicturesThatFitArePainted) {
  // Inverted copies keep the sizes of the built-in pictures, so they fit and are used, yet their
  // pixels differ, which lets the test tell them from the built-in ones.
  const QImage background = testing::Inverted(kBitmapBackground);
  const QImage panel = testing::Inverted(kBitmapCodePanel);
  MonitorStrings strings;
  strings.set_bitmaps(testing::UncheckedBitmaps({
      {kBitmapBackground, testing::EncodedImage(background)},
      {kBitmapCodePanel, testing::EncodedImage(panel)},
  }));
  DiagnosticDialog dialog(DiagnosticTextsFor(strings, L"C9C9C96A"));
  dialog.Present();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.size(), background.size());
  EXPECT_EQ(dialog.mask(), ShapeOf(background, ShapeCut::kBorderBand));
  EXPECT_NE(dialog.mask(),
            ShapeOf(MonitorBitmap(kBitmapBackground), ShapeCut::kBorderBand));
  // The header band, and the panel's strip above the code's label.
  const QRect header(14, 14, 492, 40);
  // Shown captures what the dialog paints in a rectangle. The header must come from the library's
  // background, and the strip at (40, 80) from the top of the library's panel.
  EXPECT_EQ(testing::Shown(dialog, header), background.copy(header));
  EXPECT_EQ(testing::Shown(dialog, QRect(40, 80, 382, 10)),
            panel.copy(0, 0, 382, 10));
  EXPECT_EQ(dialog.code_label()->geometry(), QRect(80, 90, 320, 45));
  EXPECT_EQ(dialog.ok_button()->geometry(), QRect(400, 272, 87, 20));
}

}  // namespace
}  // namespace korvex
