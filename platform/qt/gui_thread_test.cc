/*
 * Tests RunOnGuiThread on Qt's offscreen platform in four situations: no application at all,
 * several calling threads, a host QApplication running its loop, and a bare QCoreApplication.
 * DisplayOpens is then checked with DISPLAY unset, pointing at no server, and, when one starts,
 * pointing at an Xvfb server. The two exported functions give the sanitizers their default
 * suppressions for Qt and fontconfig.
 */
#include "platform/qt/gui_thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/display_check.h"
#include "platform/testing/xvfb_display.h"

// Qt is not built with the sanitizers: what its own libraries keep or do
// on their own threads is not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n"
         "leak:libQt6Test.so\nleak:libfontconfig.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\nrace:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\ncalled_from_lib:libfontconfig.so.1\n";
}

namespace korvex::qt {
namespace {

// The offscreen platform: these tests need no display.
const TemporaryApplication kOffscreen{.name = "gui-thread-test",
                                      .platform = "offscreen"};

TEST(RunOnGuiThreadTest, WithoutAnApplicationOneIsMadeForTheTaskAndGoes) {
  // Fixing the locale first lets the check below show that the temporary application's locale
  // change was undone.
  std::setlocale(LC_ALL, "C");
  // Two rounds show that the first application is gone and a fresh one is made for the next call.
  for (int i = 0; i < 2; ++i) {
    bool had_widgets = false;
    EXPECT_EQ(RunOnGuiThread(
                  [&] {
                    had_widgets = qobject_cast<QApplication*>(
                                      QCoreApplication::instance()) != nullptr;
                  },
                  kOffscreen),
              GuiRun::kRan);
    EXPECT_TRUE(had_widgets) << "call " << i;
    // A null instance after the call shows the temporary application was deleted.
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "call " << i;
    // QCoreApplication set the locale from the environment; it is back.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  }
}

TEST(RunOnGuiThreadTest, TasksFromSeveralThreadsRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      RunOnGuiThread(
          [&] {
            // inside counts the tasks running at this moment; the loop raises most to that count,
            // and compare_exchange_weak reloads seen when another thread stored a value first.
            const int now = ++inside;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The pause keeps each task running long enough for an overlap to show if calls were
            // not serialised.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --inside;
            ++ran;
          },
          kOffscreen);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ran, 3);
  // A peak of 1 means no two tasks ever ran at the same time.
  EXPECT_EQ(most, 1);
}

TEST(RunOnGuiThreadTest, AHostApplicationLendsItsGuiThread) {
  int argc = 3;
  char name[] = "host";
  char platform_option[] = "-platform";
  char platform[] = "offscreen";
  char* argv[] = {name, platform_option, platform, nullptr};
  QApplication host(argc, argv);
  bool on_gui_thread = false;
  bool same_application = false;
  // The call comes from another thread, so the task is queued to the host's loop; the caller then
  // queues quit so that exec returns.
  std::thread caller([&] {
    RunOnGuiThread([&] {
      on_gui_thread = QThread::currentThread() == host.thread();
      same_application = QCoreApplication::instance() == &host;
    });
    QMetaObject::invokeMethod(&host, &QCoreApplication::quit,
                              Qt::QueuedConnection);
  });
  // The queued task runs only while this loop runs; without it the caller would wait forever.
  host.exec();
  caller.join();
  EXPECT_TRUE(on_gui_thread);
  EXPECT_TRUE(same_application);
  // From the GUI thread itself the task runs at once.
  bool ran = false;
  // The host still exists and this is its GUI thread, so the task runs directly with no wait.
  EXPECT_EQ(RunOnGuiThread([&] { ran = true; }), GuiRun::kRan);
  EXPECT_TRUE(ran);
}

TEST(RunOnGuiThreadTest, AnApplicationWithoutWidgetsRunsNothing) {
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QCoreApplication host(argc, argv);
  bool ran = false;
  EXPECT_EQ(RunOnGuiThread([&] { ran = true; }), GuiRun::kNoWidgets);
  EXPECT_FALSE(ran);
}

TEST(DisplayOpensTest, OnlyADisplayThatAnswers) {
  // DISPLAY is saved here and restored at the end, because other code in this process reads it.
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old != nullptr ? old : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(DisplayOpens());
  ::setenv("DISPLAY", ":4711", 1);  // no server there
  EXPECT_FALSE(DisplayOpens());
  std::string why_not;
  std::unique_ptr<testing::XvfbDisplay> xvfb =
      testing::XvfbDisplay::Start(&why_not);
  // Xvfb may fail to start; then only the two negative cases are checked.
  if (xvfb != nullptr) {
    ::setenv("DISPLAY", xvfb->name().c_str(), 1);
    EXPECT_TRUE(DisplayOpens());
  }
  if (saved.empty()) {
    ::unsetenv("DISPLAY");
  } else {
    ::setenv("DISPLAY", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace korvex::qt
