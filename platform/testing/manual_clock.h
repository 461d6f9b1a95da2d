// A Clock that moves only when the test moves it. A thread that sleeps on
// it stays asleep until the test has advanced the time past its wake time,
// so a test lets a thread reach its sleep (WaitForSleepers), looks at what
// it did so far, and then lets it go on by advancing exactly the time the
// code is meant to wait.
#ifndef KORVEX_PLATFORM_TESTING_MANUAL_CLOCK_H_
#define KORVEX_PLATFORM_TESTING_MANUAL_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/clock.h"

namespace korvex::testing {

class ManualClock final : public Clock {
 public:
  TimePoint Now() override;
  void SleepFor(std::chrono::milliseconds duration) override;
  // Counts as asleep like SleepFor until its time has come, the clock runs
  // free or `stop` is requested; a stopped sleep moves no time on.
  bool SleepUnlessStopped(std::chrono::milliseconds duration,
                          std::stop_token stop) override;

  // Moves the time on by `duration` and wakes every sleeper whose wake
  // time has come. Those no longer count as asleep when it returns.
  void Advance(std::chrono::milliseconds duration);

  // The threads asleep on the clock now.
  size_t Sleepers();
  // Waits, in real time and at most `timeout`, until at least `count`
  // threads sleep on the clock. False on time-out.
  bool WaitForSleepers(size_t count, std::chrono::milliseconds timeout =
                                         std::chrono::seconds(10));
  // Waits, in real time and at most `timeout`, until a thread sleeps for
  // one of `durations` (as asked of SleepFor); returns that duration, or
  // nothing on time-out. Tells apart threads that sleep on one clock.
  std::optional<std::chrono::milliseconds> WaitForSleepOf(
      std::initializer_list<std::chrono::milliseconds> durations,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // From now on every sleep, those under way too, ends at once, the time
  // moving on by its length: for the end of a test, so that the threads it
  // leaves behind can finish.
  void RunFree();

 private:
  std::mutex mutex_;
  // _any: a stoppable sleep waits on it with its stop token.
  std::condition_variable_any changed_;
  TimePoint now_{};
  // Wake time and length of each sleep under way.
  std::multimap<TimePoint, std::chrono::milliseconds> sleeps_;
  bool free_ = false;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_MANUAL_CLOCK_H_
