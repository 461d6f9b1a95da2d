/*
 * Tests the Qt message box on an offscreen QApplication, answering boxes with QTest key clicks.
 * Boxes shown from worker threads need the GUI loop both to open and to deliver their answers, so
 * the test turns it with RunUntil and finds them among the visible top-level widgets. A box shown
 * on the GUI thread is answered from a single-shot timer that fires inside its own exec.
 * RecordingBox counts the calls that reach the no-widgets form, which must stay at zero while an
 * application exists.
 */
#include "platform/qt/qt_message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace korvex::qt {
namespace {

// Records what reached the no-widgets form.
class RecordingBox : public MessageBox {
 public:
  explicit RecordingBox(int* calls) : calls_(calls) {}
  int Show(std::wstring_view, std::wstring_view, uint32_t type) override {
    ++*calls_;
    // Answers like a real box left at its default, so even a fallthrough call returns a valid id.
    return DefaultButton(type);
  }

 private:
  int* calls_;
};

class QtMessageBoxTest : public ::testing::Test {
 protected:
  QtMessageBoxTest()
      : application_(argc_, argv_),
        box_(NewQtMessageBox(std::make_unique<RecordingBox>(&text_calls_))) {}

  // The open message boxes, oldest first.
  static std::vector<QMessageBox*> OpenBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      // A box that has been closed but not yet deleted is not visible, so it is not counted.
      if (box != nullptr && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
  }

  // Runs the GUI loop until `done` says so, checking every 10 ms.
  void RunUntil(const std::function<bool()>& done) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (done()) QCoreApplication::exit(0);
    });
    timer.start(10);
    // Exits with 1 after 10 s, so a condition that never comes true fails the assert instead of
    // hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    ASSERT_EQ(QCoreApplication::exec(), 0) << "timed out";
  }

  int argc_ = 3;
  char name_[5] = "test";
  char option_[10] = "-platform";
  char platform_[10] = "offscreen";
  char* argv_[4] = {name_, option_, platform_, nullptr};
  QApplication application_;
  int text_calls_ = 0;
  std::unique_ptr<MessageBox> box_;
};

TEST_F(QtMessageBoxTest, AWorkersBoxIsOnTopModalWithIconAndDefaultButton) {
  // Written on the worker and read on the GUI thread.
  std::atomic<int> answer{0};
  std::thread worker([&] {
    answer = box_->Show(L"Delete it?", L"Korvex Tapstone",
                        kMbYesNo | kMbIconWarning | kMbDefButton2);
  });
  RunUntil([] { return !OpenBoxes().empty(); });
  QMessageBox* box = OpenBoxes().front();
  EXPECT_EQ(box->windowTitle(), "Korvex Tapstone");
  EXPECT_EQ(box->text(), "Delete it?");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_NE(box->defaultButton(), nullptr);
  // The text keeps its mnemonic marker.
  EXPECT_EQ(box->defaultButton()->text(), "&No");
  EXPECT_EQ(box->buttons().size(), 2);
  // Return presses the default button, No.
  QTest::keyClick(box, Qt::Key_Return);
  // The answer reaches the worker only through the box's finished handler, which the GUI loop must
  // run.
  RunUntil([&] { return answer != 0; });
  worker.join();
  EXPECT_EQ(answer, kIdNo);
  EXPECT_EQ(text_calls_, 0);
}

TEST_F(QtMessageBoxTest,
       BoxesOfSeveralThreadsAreOpenAtOnceAndAnsweredInAnyOrder) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::thread one([&] { first = box_->Show(L"one", L"", kMbOkCancel); });
  // The first box is waited for before the second thread starts, so "one" is the older box.
  RunUntil([] { return OpenBoxes().size() == 1; });
  std::thread two([&] { second = box_->Show(L"two", L"", kMbOkCancel); });
  RunUntil([] { return OpenBoxes().size() == 2; });
  // The later box is answered first, and its caller alone returns.
  for (QMessageBox* box : OpenBoxes()) {
    // Escape presses Cancel, the escape button of an OK/Cancel box.
    if (box->text() == "two") QTest::keyClick(box, Qt::Key_Escape);
  }
  RunUntil([&] { return second != 0; });
  EXPECT_EQ(second, kIdCancel);
  // The first caller is still waiting on its own box.
  EXPECT_EQ(first, 0);
  ASSERT_EQ(OpenBoxes().size(), 1u);
  QTest::keyClick(OpenBoxes().front(), Qt::Key_Return);
  RunUntil([&] { return first != 0; });
  EXPECT_EQ(first, kIdOk);
  one.join();
  two.join();
}

TEST_F(QtMessageBoxTest, OnTheGuiThreadTheBoxRunsItsOwnLoop) {
  // Fires inside the exec of the box below, which is open by then.
  QTimer::singleShot(50, [] {
    ASSERT_EQ(OpenBoxes().size(), 1u);
    QTest::keyClick(OpenBoxes().front(), Qt::Key_Escape);
  });
  // A single OK: Escape answers OK, as the host's boxes do.
  EXPECT_EQ(box_->Show(L"Done.", L"", kMbOk | kMbIconInformation), kIdOk);
  // Show deleted its box before returning.
  EXPECT_TRUE(OpenBoxes().empty());
}

// No QApplication exists here, so the call goes to the recording form.
TEST(QtMessageBoxWithoutApplicationTest, TheTextFormAnswers) {
  int calls = 0;
  auto box = NewQtMessageBox(std::make_unique<RecordingBox>(&calls));
  EXPECT_EQ(box->Show(L"text", L"caption", kMbYesNo | kMbDefButton2), kIdNo);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvex::qt
