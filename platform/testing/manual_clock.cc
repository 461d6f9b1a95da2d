#include "platform/testing/manual_clock.h"

#include <algorithm>

namespace korvex::testing {

Clock::TimePoint ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const TimePoint wake = now_ + duration;
  if (free_) {
    now_ = std::max(now_, wake);
    return;
  }
  wake_times_.insert(wake);
  changed_.notify_all();
  // Advance and RunFree take the wake time out of the set when it is due.
  changed_.wait(lock, [&] { return free_ || now_ >= wake; });
}

void ManualClock::Advance(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += duration;
  wake_times_.erase(wake_times_.begin(), wake_times_.upper_bound(now_));
  changed_.notify_all();
}

size_t ManualClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wake_times_.size();
}

bool ManualClock::WaitForSleepers(size_t count,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return wake_times_.size() >= count; });
}

void ManualClock::RunFree() {
  std::lock_guard<std::mutex> lock(mutex_);
  free_ = true;
  if (!wake_times_.empty()) now_ = std::max(now_, *wake_times_.rbegin());
  wake_times_.clear();
  changed_.notify_all();
}

}  // namespace korvex::testing
