// Time as the logic sees it: the waits it makes between polls and retries,
// and the time now on a count that never goes back. Passed in, so that a
// test runs a ten-second wait at once or step by step instead of waiting.
#ifndef KORVEX_PLATFORM_CLOCK_H_
#define KORVEX_PLATFORM_CLOCK_H_

#include <chrono>
#include <memory>
#include <stop_token>

namespace korvex {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The time now; never earlier than an earlier answer.
  virtual TimePoint Now() = 0;
  // Returns once `duration` has passed on this clock; at once for zero or
  // less. Safe from any thread.
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
  // Like SleepFor, but ends as soon as `stop` is requested, so that a
  // thread that polls at a slow pace can be ended at once. True when the
  // whole duration passed without a stop. This version is not cut short by
  // a stop that comes during the sleep: it serves clocks of tests whose
  // sleeps do not take real time.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration,
                                  std::stop_token stop);
};

// The host's steady clock. One object may serve every thread.
std::unique_ptr<Clock> NewSteadyClock();

}  // namespace korvex

#endif  // KORVEX_PLATFORM_CLOCK_H_
