#include "platform/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(milliseconds(1499));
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
  EXPECT_EQ(clock.WaitForSleepOf({milliseconds(500), milliseconds(10000)}),
            milliseconds(10000));
  short_sleep.join();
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

}  // namespace
}  // namespace korvex::testing
