/*
 * Provides the host's steady clock and the base stoppable sleep. The base sleep checks the stop
 * only before and after a plain SleepFor. The steady clock's sleep waits on a condition variable
 * that the stop token wakes.
 */
#include "platform/clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvex {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
  bool SleepUnlessStopped(std::chrono::milliseconds duration,
                          std::stop_token stop) override {
    // These belong to this call alone and nothing notifies them. The predicate is always false, so
    // wait_for returns false on both timeout and stop, and stop_requested alone decides the
    // result.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // Nothing but the stop (or the time) ends the wait.
    return !stopped.wait_for(lock, stop, duration, [] { return false; }) &&
           !stop.stop_requested();
  }
};

}  // namespace

bool Clock::SleepUnlessStopped(std::chrono::milliseconds duration,
                               std::stop_token stop) {
  // A stop already requested skips the sleep entirely.
  if (stop.stop_requested()) return false;
  SleepFor(duration);
  return !stop.stop_requested();
}

std::unique_ptr<Clock> NewSteadyClock() {
  return std::make_unique<SteadyClock>();
}

}  // namespace korvex
