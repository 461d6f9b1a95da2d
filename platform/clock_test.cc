#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

namespace korvex {
namespace {

using std::chrono::milliseconds;

// The host's clock: a stoppable sleep lasts its time when nothing stops
// it, and a stop ends a long one at once (a poller that waits out its
// second would hold up the end of its program).
TEST(SteadyClockTest, AStoppableSleepEndsOnItsTimeOrItsStop) {
  std::unique_ptr<Clock> clock = NewSteadyClock();
  std::stop_source never;
  Clock::TimePoint start = clock->Now();
  EXPECT_TRUE(clock->SleepUnlessStopped(milliseconds(50), never.get_token()));
  EXPECT_GE(clock->Now() - start, milliseconds(50));

  std::stop_source stop;
  start = clock->Now();
  std::future<bool> slept = std::async(std::launch::async, [&] {
    return clock->SleepUnlessStopped(std::chrono::seconds(60),
                                     stop.get_token());
  });
  std::this_thread::sleep_for(milliseconds(20));
  stop.request_stop();
  ASSERT_EQ(slept.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the stop did not end the sleep";
  EXPECT_FALSE(slept.get());
  EXPECT_FALSE(
      clock->SleepUnlessStopped(std::chrono::seconds(60), stop.get_token()))
      << "a stop already requested";
  EXPECT_LT(clock->Now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvex
