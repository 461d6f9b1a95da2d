/*
 * Tests of ManualClock in which sleepers run on real threads. Each test uses WaitForSleepers or
 * WaitForSleepOf to be sure they have registered before it moves the time. The cases cover waking
 * at exactly the wake time, several sleepers, RunFree, zero or negative lengths, and stoppable
 * sleeps.
 */
#include "platform/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

namespace korvex::testing {
namespace {

using std::chrono::milliseconds;

TEST(ManualClockTest, SleeperWakesOnlyWhenItsTimeHasCome) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(milliseconds(1500));
    woke = true;
  });
  // If the test advanced before the sleeper registered, now_ would already have moved, and the
  // wake time would land 1500 ms past that later point.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(milliseconds(1499));
  // After 1499 ms, now_ is one short of the wake time, so the entry stays and the thread is still
  // blocked.
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_FALSE(woke);
  clock.Advance(milliseconds(1));
  EXPECT_EQ(clock.Sleepers(), 0u);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.Now() - start, milliseconds(1500));
}

TEST(ManualClockTest, OneAdvanceWakesEverySleeperThatIsDue) {
  ManualClock clock;
  std::thread short_sleep([&] { clock.SleepFor(milliseconds(500)); });
  std::thread long_sleep([&] { clock.SleepFor(milliseconds(10000)); });
  ASSERT_TRUE(clock.WaitForSleepers(2));
  clock.Advance(milliseconds(600));
  EXPECT_EQ(clock.Sleepers(), 1u);
  // The 500 ms sleep was removed by the 600 ms advance, so only the 10000 ms one can be found.
  EXPECT_EQ(clock.WaitForSleepOf({milliseconds(500), milliseconds(10000)}),
            milliseconds(10000));
  short_sleep.join();
  // 600 plus 9400 reaches the 10000 ms wake time exactly.
  clock.Advance(milliseconds(9400));
  long_sleep.join();
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(ManualClockTest, RunFreeEndsSleepsUnderWayAndLater) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  std::thread sleeper([&] { clock.SleepFor(milliseconds(10000)); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.RunFree();
  sleeper.join();
  EXPECT_EQ(clock.Now() - start, milliseconds(10000));
  // The clock now runs free, so this sleep on the test's own thread returns at once and moves the
  // time on by 500 ms, to 10500.
  clock.SleepFor(milliseconds(500));
  EXPECT_EQ(clock.Now() - start, milliseconds(10500));
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(ManualClockTest, NothingToWaitForEndsAtOnce) {
  ManualClock clock;
  clock.SleepFor(milliseconds(0));
  clock.SleepFor(milliseconds(-5));
  EXPECT_EQ(clock.Sleepers(), 0u);
}

// A stoppable sleep counts as asleep like any other, ends on its time
// like any other, and ends at once, moving no time on, when stopped.
TEST(ManualClockTest, AStoppableSleepEndsOnItsTimeOrItsStop) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  std::stop_source on_time;
  std::future<bool> whole = std::async(std::launch::async, [&] {
    return clock.SleepUnlessStopped(milliseconds(1000), on_time.get_token());
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(milliseconds(1000));
  EXPECT_TRUE(whole.get());

  std::stop_source stop;
  std::future<bool> cut = std::async(std::launch::async, [&] {
    return clock.SleepUnlessStopped(milliseconds(1000), stop.get_token());
  });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  stop.request_stop();
  // If the stop had no effect, the sleeper would block forever. RunFree releases it so that the
  // future's destructor can return when the test fails.
  if (cut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    clock.RunFree();
    FAIL() << "the stop did not end the sleep";
  }
  EXPECT_FALSE(cut.get());
  EXPECT_EQ(clock.Sleepers(), 0u);
  // Only the first, completed sleep moved the time on; the stopped sleep added nothing.
  EXPECT_EQ(clock.Now() - start, milliseconds(1000));

  // Already stopped: no sleep at all.
  EXPECT_FALSE(clock.SleepUnlessStopped(milliseconds(1000), stop.get_token()));
  EXPECT_EQ(clock.Sleepers(), 0u);
  clock.RunFree();
}

}  // namespace
}  // namespace korvex::testing
