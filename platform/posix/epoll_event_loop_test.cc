/*
 * Tests the epoll event loop: posts from another thread run in order, Quit stops Run mid-batch and
 * keeps the rest for the next Run, timers fire once or repeat and can be killed, a watched pipe
 * reaches its handler until unwatched, and a bad descriptor is refused.
 */
#include "platform/posix/epoll_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

class EpollEventLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    loop_ = NewEpollEventLoop();
    ASSERT_NE(loop_, nullptr);
    // No test may hang: whatever it waits for, the loop ends in 10 s.
    safety_ = loop_->SetTimer(10000, false, [this] { loop_->Quit(-99); });
  }

  std::unique_ptr<EventLoop> loop_;
  EventLoop::TimerId safety_ = 0;
};

TEST_F(EpollEventLoopTest, PostedHandlersRunInOrderFromOtherThreads) {
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop_->Post([&seen, i] { seen.push_back(i); });
    // Posted from the same thread after the 100 handlers, so Quit runs after all of them and Run
    // returns 7.
    loop_->Post([&] { loop_->Quit(7); });
  });
  EXPECT_EQ(loop_->Run(), 7);
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(EpollEventLoopTest, QuitEndsRunAfterTheCurrentHandlerAndKeepsTheRest) {
  std::vector<int> seen;
  loop_->Post([&] {
    seen.push_back(1);
    loop_->Quit(0);
    seen.push_back(2);
  });
  loop_->Post([&] { seen.push_back(3); });
  EXPECT_EQ(loop_->Run(), 0);
  // Handler 3 was already queued behind the first, yet Quit stopped the batch before it.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // The handler left behind runs when the loop runs again.
  loop_->Post([&] { loop_->Quit(1); });
  EXPECT_EQ(loop_->Run(), 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(EpollEventLoopTest, TimersFireOnceOrRepeatAndCanBeKilled) {
  int once = 0, repeated = 0, killed = 0;
  const auto start = Clock::now();
  loop_->SetTimer(30, false, [&] { ++once; });
  EventLoop::TimerId repeating = 0;
  repeating = loop_->SetTimer(10, true, [&] {
    // Captured by reference: the handler first runs inside Run, after SetTimer has stored the real
    // id.
    if (++repeated == 5) loop_->KillTimer(repeating);
  });
  EventLoop::TimerId doomed = loop_->SetTimer(40, false, [&] { ++killed; });
  // At 20 ms this kills the 40 ms timer before it is due, so killed stays 0.
  loop_->SetTimer(20, false, [&] { loop_->KillTimer(doomed); });
  loop_->SetTimer(120, false, [&] { loop_->Quit(0); });
  EXPECT_EQ(loop_->Run(), 0);
  // Run lasts at least until the 120 ms quit timer, because waits are rounded up.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, 5);
  EXPECT_EQ(killed, 0);
}

TEST_F(EpollEventLoopTest, WatchedDescriptorRunsItsHandlerUntilUnwatched) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string received;
  EventLoop::WatchId id = 0;
  ASSERT_EQ(loop_->WatchDescriptor(
                ends[0],
                [&] {
                  char c;
                  ASSERT_EQ(::read(ends[0], &c, 1), 1);
                  received += c;
                  if (c == '!') {
                    loop_->Unwatch(id);
                    loop_->Quit(0);
                  }
                },
                &id),
            kErrorSuccess);
  // Level-triggered readiness calls the handler once per byte until '!' unwatches, which leaves
  // 'c' unread in the pipe.
  std::thread writer([&] { ASSERT_EQ(::write(ends[1], "ab!c", 4), 4); });
  EXPECT_EQ(loop_->Run(), 0);
  writer.join();
  EXPECT_EQ(received, "ab!");
  // Unwatched: the waiting byte no longer reaches the handler.
  loop_->SetTimer(30, false, [&] { loop_->Quit(0); });
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_EQ(received, "ab!");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(EpollEventLoopTest, ABadDescriptorIsRefused) {
  EventLoop::WatchId id = 0;
  EXPECT_NE(loop_->WatchDescriptor(
                -1, [] {}, &id),
            kErrorSuccess);
}

}  // namespace
}  // namespace korvex::posix
