/*
 * Each test gets a fresh offscreen QApplication and a Qt event loop, and ends that loop itself
 * through Quit, most often from a timer. A Run that is never quit would hang the test, so each
 * test arranges its own end before it calls Run.
 */
#include "platform/qt/qt_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <memory>
#include <thread>
#include <vector>

namespace korvex::qt {
namespace {

// An application on the offscreen platform: no display needed.
class QtEventLoopTest : public ::testing::Test {
 protected:
  // argc_ and argv_ are declared before application_, so they are set before it is built and live
  // as long as it does; application_ comes before loop_, whose constructor needs the application
  // instance.
  QtEventLoopTest() : application_(argc_, argv_), loop_(NewQtEventLoop()) {}

  int argc_ = 3;
  char name_[5] = "test";
  char option_[10] = "-platform";
  char platform_[10] = "offscreen";
  char* argv_[4] = {name_, option_, platform_, nullptr};
  QApplication application_;
  std::unique_ptr<EventLoop> loop_;
};

TEST_F(QtEventLoopTest, QuitBeforeRunEndsTheRunWithItsCode) {
  // The exit is only queued here; exec, started by Run, delivers it.
  loop_->Quit(7);
  EXPECT_EQ(loop_->Run(), 7);
}

TEST_F(QtEventLoopTest, PostsFromOtherThreadsRunOnTheGuiThreadInOrder) {
  std::vector<int> order;
  bool all_on_gui_thread = true;
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) {
      loop_->Post([&, i] {
        all_on_gui_thread &= QThread::currentThread() == application_.thread();
        order.push_back(i);
      });
    }
    // Queued to the same object after the 50 posts, so it runs after all of them.
    loop_->Quit(0);
  });
  EXPECT_EQ(loop_->Run(), 0);
  poster.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_gui_thread);
}

TEST_F(QtEventLoopTest, AWatchRunsWhileDataWaitsAndNotAfterUnwatch) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Two bytes are already waiting before the watch starts.
  ASSERT_EQ(::write(ends[1], "ab", 2), 2);
  int calls = 0;
  EventLoop::WatchId id = 0;
  // Level-triggered: one byte read per call, so two calls for two bytes;
  // the second stops its own watch, then more data must not reach it.
  ASSERT_EQ(loop_->WatchDescriptor(
                ends[0],
                [&] {
                  char byte;
                  ASSERT_EQ(::read(ends[0], &byte, 1), 1);
                  if (++calls == 2) {
                    loop_->Unwatch(id);
                    // A third byte after Unwatch; if the watch were still live it would bring
                    // calls to 3 during the 100 ms before the loop quits.
                    ASSERT_EQ(::write(ends[1], "c", 1), 1);
                    loop_->SetTimer(100, false, [&] { loop_->Quit(0); });
                  }
                },
                &id),
            kErrorSuccess);
  loop_->Run();
  EXPECT_EQ(calls, 2);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(QtEventLoopTest, OneShotTimersFireOnceRepeatingOnesUntilKilled) {
  int once = 0;
  int repeated = 0;
  loop_->SetTimer(1, false, [&] { ++once; });
  EventLoop::TimerId repeating = 0;
  // The id is assigned before Run, so the handler reads the real id when it kills its own timer.
  repeating = loop_->SetTimer(5, true, [&] {
    if (++repeated == 3) {
      loop_->KillTimer(repeating);
      // The 50 ms wait gives a timer that was not really killed room to push repeated past 3.
      loop_->SetTimer(50, false, [&] { loop_->Quit(0); });
    }
  });
  const EventLoop::TimerId killed =
      loop_->SetTimer(1, false, [&] { ADD_FAILURE() << "killed timer ran"; });
  // Killed before Run ever starts, so its 1 ms timeout must never reach the handler.
  loop_->KillTimer(killed);
  loop_->KillTimer(killed);  // a second kill is ignored
  loop_->Run();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 3);
}

TEST_F(QtEventLoopTest, ClosingTheLastWindowDoesNotEndTheLoop) {
  auto* window = new QWidget;
  // Closing deletes the widget; the loop's constructor turned off quit-on-last-window-closed, so
  // exec keeps running.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  bool still_running = false;
  loop_->SetTimer(10, false, [&] { window->close(); });
  loop_->SetTimer(100, false, [&] {
    still_running = true;
    loop_->Quit(3);
  });
  EXPECT_EQ(loop_->Run(), 3);
  EXPECT_TRUE(still_running);
}

}  // namespace
}  // namespace korvex::qt
