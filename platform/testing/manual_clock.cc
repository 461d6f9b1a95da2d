/*
 * Implements the manual clock with one mutex and one condition variable. A sleeper records its
 * wake time and length in sleeps_, then blocks until now_ reaches that time or free_ is set.
 * Advance and RunFree move now_ and remove the entries that are due. The test-side waits watch
 * sleeps_ through the same condition variable, and every change to sleeps_, now_ or free_ notifies
 * all waiters so both sides check again.
 */
#include "platform/testing/manual_clock.h"

#include <algorithm>

namespace korvex::testing {

Clock::TimePoint ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::SleepFor(std::chrono::milliseconds duration) {
  // A zero or negative length never registers as a sleeper, so Sleepers() does not count it and no
  // time moves on.
  if (duration.count() <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const TimePoint wake = now_ + duration;
  // Once the clock runs free, a sleep returns at once and only moves the time on to its own wake
  // time.
  if (free_) {
    now_ = std::max(now_, wake);
    return;
  }
  sleeps_.emplace(wake, duration);
  // This notify is what lets WaitForSleepers and WaitForSleepOf see the new entry.
  changed_.notify_all();
  // Advance and RunFree take the wake time out of the set when it is due.
  changed_.wait(lock, [&] { return free_ || now_ >= wake; });
}

bool ManualClock::SleepUnlessStopped(std::chrono::milliseconds duration,
                                     std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (duration.count() <= 0) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  const TimePoint wake = now_ + duration;
  if (free_) {
    now_ = std::max(now_, wake);
    return true;
  }
  const auto sleep = sleeps_.emplace(wake, duration);
  changed_.notify_all();
  // The stop_token overload of wait returns the predicate's value, so false means the stop ended
  // the wait before the time came.
  if (changed_.wait(lock, stop, [&] { return free_ || now_ >= wake; })) {
    return true;
  }
  // Stopped: Advance and RunFree have not taken the wake time out yet.
  sleeps_.erase(sleep);
  changed_.notify_all();
  return false;
}

void ManualClock::Advance(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += duration;
  // upper_bound also takes entries whose wake time equals now_, which matches the sleepers' now_
  // >= wake check. For example, after 1499 ms and then 1 ms, a 1500 ms sleep is removed on the
  // second call.
  sleeps_.erase(sleeps_.begin(), sleeps_.upper_bound(now_));
  changed_.notify_all();
}

size_t ManualClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_.size();
}

bool ManualClock::WaitForSleepers(size_t count,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return sleeps_.size() >= count; });
}

std::optional<std::chrono::milliseconds> ManualClock::WaitForSleepOf(
    std::initializer_list<std::chrono::milliseconds> durations,
    std::chrono::milliseconds timeout) {
  std::optional<std::chrono::milliseconds> found;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& [wake, length] : sleeps_) {
      if (std::find(durations.begin(), durations.end(), length) !=
          durations.end()) {
        found = length;
        return true;
      }
    }
    return false;
  });
  return found;
}

void ManualClock::RunFree() {
  std::lock_guard<std::mutex> lock(mutex_);
  free_ = true;
  // The latest wake time is the multimap's last key, so after this step every ended sleep sees its
  // time as passed. With one 10000 ms sleeper started at zero, now_ becomes 10000.
  if (!sleeps_.empty()) now_ = std::max(now_, sleeps_.rbegin()->first);
  sleeps_.clear();
  changed_.notify_all();
}

}  // namespace korvex::testing
