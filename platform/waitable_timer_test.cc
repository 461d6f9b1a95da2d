/*
 * Tests WaitableTimer on its own and inside WaitAny. Relative due times are negative counts of
 * 100-ns ticks built from kTicksPerMs. FileTimeNow builds the current absolute due time. Most
 * cases then check one Wait(0) right after Set, and a bounded Wait for the firing.
 */
#include "platform/waitable_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;
using ResetMode = WaitableTimer::ResetMode;

// 10,000 ticks of 100 ns make one millisecond, so -60 * kTicksPerMs means 60 ms from now.
constexpr int64_t kTicksPerMs = 10000;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// Now as an absolute due time: 100-ns units since 1601 UTC.
int64_t FileTimeNow() {
  auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // This constant is the 1601-to-1970 offset in 100-ns units. Microseconds times 10 gives 100-ns
  // units.
  return 116444736000000000 + since_1970.count() * 10;
}

TEST(WaitableTimerTest, RelativeDueTimeFiresAfterItsDelay) {
  WaitableTimer timer(ResetMode::kAuto);
  Clock::time_point start = Clock::now();
  ASSERT_TRUE(timer.Set(-60 * kTicksPerMs));
  EXPECT_FALSE(timer.Wait(0));
  EXPECT_TRUE(timer.Wait(5000));
  EXPECT_GE(MsSince(start), 60);
  EXPECT_FALSE(timer.Wait(0));  // one-shot and auto reset: consumed
}

TEST(WaitableTimerTest, ResetModeDecidesWhetherAFiringIsConsumed) {
  struct Case {
    ResetMode mode;
    bool still_signalled;
  };
  for (Case c :
       {Case{ResetMode::kAuto, false}, Case{ResetMode::kManual, true}}) {
    WaitableTimer timer(c.mode);
    // -1 is 100 ns from now, so the timer is due at once.
    ASSERT_TRUE(timer.Set(-1));
    EXPECT_TRUE(timer.Wait(5000));
    EXPECT_EQ(timer.Wait(0), c.still_signalled);
    // Setting it again clears the signalled state until the new due time.
    ASSERT_TRUE(timer.Set(-10000 * kTicksPerMs));
    EXPECT_FALSE(timer.Wait(0));
  }
}

TEST(WaitableTimerTest, AbsoluteDueTimes) {
  struct Case {
    const char* what;
    int64_t due;
    bool fires_at_once;
  };
  const int64_t now = FileTimeNow();
  const Case cases[] = {
      // A relative zero-second delay is written as due time 0: 1601.
      {"zero", 0, true},
      {"past", now - 1000 * kTicksPerMs, true},
      {"future", now + 80 * kTicksPerMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitableTimer timer(ResetMode::kAuto);
    ASSERT_TRUE(timer.Set(c.due));
    EXPECT_EQ(timer.Wait(0), c.fires_at_once);
    if (!c.fires_at_once) {
      EXPECT_TRUE(timer.Wait(5000));
    }
  }
}

TEST(WaitableTimerTest, CancelStopsItButKeepsAFiringNotYetTaken) {
  WaitableTimer timer(ResetMode::kManual);
  ASSERT_TRUE(timer.Set(-30 * kTicksPerMs));
  timer.Cancel();
  // Cancelled before its due time, the timer does not fire within 100 ms.
  EXPECT_FALSE(timer.Wait(100));

  ASSERT_TRUE(timer.Set(-1));
  // The sleep lets the due time pass before Cancel. Cancel records that firing, and a manual-reset
  // timer keeps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timer.Cancel();
  EXPECT_TRUE(timer.Wait(0));
}

TEST(WaitableTimerTest, PeriodicTimerFiresAgain) {
  WaitableTimer timer(ResetMode::kAuto);
  ASSERT_TRUE(timer.Set(-10 * kTicksPerMs, /*period_ms=*/20));
  // With a 20 ms period, the timer fires three times in a row. The auto-reset mode means each Wait
  // takes exactly one firing.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(timer.Wait(5000)) << i;
  EXPECT_FALSE(timer.Set(-1, -5));
}

TEST(WaitableTimerTest, WakesAWaitOnSeveralObjects) {
  // The scheduler's list: stop, reschedule, timer.
  Event stop(Event::ResetMode::kManual);
  Event reschedule(Event::ResetMode::kAuto);
  WaitableTimer timer(ResetMode::kAuto);
  ASSERT_TRUE(timer.Set(-40 * kTicksPerMs));
  // The timer is index 2 in the list. Being one-shot, it is consumed and stays disarmed, so the
  // next wait times out.
  EXPECT_EQ(WaitAny({&stop, &reschedule, &timer}, 5000), kWaitObject0 + 2);
  EXPECT_EQ(WaitAny({&stop, &reschedule, &timer}, 50), kWaitTimeout);
}

TEST(WaitableTimerTest, ArmingWakesAThreadAlreadyWaiting) {
  WaitableTimer timer(ResetMode::kAuto);
  Event stop(Event::ResetMode::kManual);
  uint32_t result = kWaitFailed;
  // The thread blocks while the timer is not armed. Only the wake-up from Set makes it work out a
  // wake time, so without that wake-up it would sleep the full 10 s.
  std::thread waiter([&] { result = WaitAny({&stop, &timer}, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Clock::time_point armed = Clock::now();
  ASSERT_TRUE(timer.Set(-20 * kTicksPerMs));
  waiter.join();
  EXPECT_EQ(result, kWaitObject0 + 1);
  EXPECT_LT(MsSince(armed), 5000);
}

}  // namespace
}  // namespace korvex
