/*
 * Checks when the watch loop's Run ends and with what result, with no watches or engine: Run goes
 * on a thread of its own, a manual clock moves one loop interval at a time, and tests change the
 * stop flag, quiet seconds or configuration check between ticks.
 */
#include "sync/watch_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/testing/manual_clock.h"

namespace korvex {
namespace {

class WatchLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { clock_.RunFree(); }

  // Runs the loop on a thread of its own until it sleeps for the first
  // time.
  std::future<WatchEnd> Start() {
    auto end = std::async(std::launch::async, [this] {
      // The lambda reads config_present_ on every call, so a test can flip it while the loop runs.
      WatchLoop loop(flags_, clock_, [this] { return config_present_.load(); });
      return loop.Run();
    });
    EXPECT_TRUE(clock_.WaitForSleepers(1));
    return end;
  }
  void Second() { clock_.Advance(WatchLoop::kLoopInterval); }

  korvex::testing::ManualClock clock_;
  SyncRunFlags flags_;
  std::atomic<bool> config_present_{true};
};

TEST_F(WatchLoopTest, ItStaysUntilTheRunIsStopped) {
  std::future<WatchEnd> end = Start();
  for (int i = 0; i < 3; ++i) {
    Second();
    // Sleeping again shows the loop took the tick and went on instead of ending.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }
  flags_.RequestStop();
  Second();
  EXPECT_EQ(end.get(), WatchEnd::kStopped);
}

// The quiet seconds alone say stop: the monitor sets them first.
TEST_F(WatchLoopTest, QuietSecondsBelowZeroEndIt) {
  std::future<WatchEnd> end = Start();
  flags_.idle_seconds = -1;
  Second();
  EXPECT_EQ(end.get(), WatchEnd::kStopped);
}

TEST_F(WatchLoopTest, AConfigurationFileThatIsGoneEndsIt) {
  std::future<WatchEnd> end = Start();
  config_present_ = false;
  Second();
  EXPECT_EQ(end.get(), WatchEnd::kConfigGone);
}

TEST_F(WatchLoopTest, AStoppedRunDoesNotWatchAtAll) {
  flags_.RequestStop();
  WatchLoop loop(flags_, clock_, [] { return true; });
  EXPECT_EQ(loop.Run(), WatchEnd::kStopped);
  // Zero sleepers: with the run already stopped, Run returns without waiting on the clock.
  EXPECT_EQ(clock_.Sleepers(), 0u);
}

}  // namespace
}  // namespace korvex
