#include "platform/qt/session_message_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <clocale>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/peer_process.h"
#include "platform/testing/xvfb_display.h"

namespace korvex::qt {
namespace {

// Records what reached the text form.
class RecordingBox : public MessageBox {
 public:
  explicit RecordingBox(std::vector<std::wstring>* shown) : shown_(shown) {}
  int Show(std::wstring_view text, std::wstring_view caption,
           uint32_t type) override {
    shown_->push_back(std::wstring(caption) + L": " + std::wstring(text));
    return DefaultButton(type);
  }

 private:
  std::vector<std::wstring>* shown_;
};

// Sets an environment variable (nothing: unsets it) for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value)
      : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(saved_); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SessionMessageBoxTest, WithoutADisplayTheTextFormAnswersAndQtStaysOut) {
  // DISPLAY unset, empty, and naming a display where no server runs.
  for (const std::optional<std::string>& display :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(":4711")}) {
    SCOPED_TRACE(display.value_or("(unset)"));
    ScopedVariable variable("DISPLAY", display);
    std::vector<std::wstring> shown;
    auto box = NewSessionMessageBox("session-test",
                                    std::make_unique<RecordingBox>(&shown));
    EXPECT_EQ(box->Show(L"one", L"Caption", kMbYesNo | kMbDefButton2), kIdNo);
    EXPECT_EQ(box->Show(L"two", L"", kMbOkCancel), kIdOk);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Caption: one", L": two"}));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
  }
}

class SessionMessageBoxOnADisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    xvfb_ = testing::XvfbDisplay::Start(&why_not);
    if (xvfb_ == nullptr) GTEST_SKIP() << why_not;
    display_.emplace("DISPLAY", xvfb_->name());
  }

  // Presses `key` on a thread of its own, again and again, from the time
  // a visible window of the class `window_class` is on the display until
  // answered_ is set: a key that comes after the window is mapped but
  // before it has the focus is lost. A box not answered within 20 s is
  // closed all the same, so that the test fails instead of waiting for
  // ever.
  std::thread PressWhenShown(const std::string& window_class,
                             const std::string& key) {
    return std::thread([this, window_class, key] {
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!answered_ && std::chrono::steady_clock::now() < end) {
        if (found_ || !Xdotool({"search", "--onlyvisible", "--class",
                                "^" + window_class + "$"})
                           .empty()) {
          found_ = true;
          Xdotool({"key", key});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (answered_) return;
      if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application, [] { QApplication::closeAllWindows(); },
            Qt::QueuedConnection);
      }
    });
  }

  std::vector<std::string> Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    auto process = testing::PeerProcess::Start("/usr/bin/xdotool", args,
                                               {"DISPLAY=" + xvfb_->name()});
    if (process == nullptr) return out;
    while (std::optional<std::string> line = process->ReadLine(10000)) {
      out.push_back(*line);
    }
    process->Wait(10000);
    return out;
  }

  std::unique_ptr<testing::XvfbDisplay> xvfb_;
  std::optional<ScopedVariable> display_;
  std::atomic<bool> found_{false};
  std::atomic<bool> answered_{false};
};

TEST_F(SessionMessageBoxOnADisplayTest, TheFirstBoxMakesTheApplicationKept) {
  // QCoreApplication would take this locale from the environment.
  ScopedVariable locale("LC_ALL", "C.UTF-8");
  std::setlocale(LC_ALL, "C");
  std::vector<std::wstring> shown;
  auto box = NewSessionMessageBox("session-test",
                                  std::make_unique<RecordingBox>(&shown));
  EXPECT_EQ(QCoreApplication::instance(), nullptr) << "made before a box";

  // The program's name is the window's class; Enter takes the default
  // button.
  std::thread answer = PressWhenShown("session-test", "Return");
  EXPECT_EQ(
      box->Show(L"Delete it?", L"", kMbYesNo | kMbIconQuestion | kMbDefButton2),
      kIdNo);
  answered_ = true;
  answer.join();
  EXPECT_TRUE(found_) << "no visible window of the class session-test";
  QCoreApplication* application = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(application), nullptr);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

  // The next box is shown by the same application, with its caption.
  QString title;
  QString text;
  QTimer::singleShot(50, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* open = qobject_cast<QMessageBox*>(widget);
      if (open == nullptr || !open->isVisible()) continue;
      title = open->windowTitle();
      text = open->text();
      QTest::keyClick(open, Qt::Key_Escape);
    }
  });
  EXPECT_EQ(box->Show(L"Retry later?", L"Backup", kMbOkCancel), kIdCancel);
  EXPECT_EQ(title, "Backup");
  EXPECT_EQ(text, "Retry later?");
  EXPECT_EQ(QCoreApplication::instance(), application);
  EXPECT_TRUE(shown.empty());
}

// A process that is a Qt program already lends its application, display
// or not.
TEST(SessionMessageBoxInAQtProgramTest, TheProgramsApplicationShowsTheBox) {
  ScopedVariable display("DISPLAY", std::nullopt);
  int argc = 3;
  char name[] = "host";
  char platform_option[] = "-platform";
  char platform[] = "offscreen";
  char* argv[] = {name, platform_option, platform, nullptr};
  QApplication host(argc, argv);
  std::vector<std::wstring> shown;
  auto box = NewSessionMessageBox("session-test",
                                  std::make_unique<RecordingBox>(&shown));
  bool opened = false;
  QTimer::singleShot(50, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* open = qobject_cast<QMessageBox*>(widget);
      if (open == nullptr || !open->isVisible()) continue;
      opened = true;
      QTest::keyClick(open, Qt::Key_Return);
    }
  });
  EXPECT_EQ(box->Show(L"Saved.", L"Host", kMbOk), kIdOk);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(QCoreApplication::instance(), &host);
}

}  // namespace
}  // namespace korvex::qt
