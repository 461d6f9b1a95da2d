/*
 * Implements the test event loop with one mutex guarding a handler queue, a pending quit code and
 * a map of timers. Run and RunPending both take handlers off the queue and run them with the lock
 * released, so a handler may post, set timers or kill timers without deadlock. Timers ignore their
 * delay and fire only from RunTimers, which then drains the queue through RunPending.
 */
#include "platform/testing/manual_event_loop.h"

#include <utility>
#include <vector>

namespace korvex::testing {

int ManualEventLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The quit code is checked before the queue, so Quit ends Run even while handlers are still
    // queued. Those handlers stay for a later Run or RunPending.
    posted_.wait(lock, [&] { return quit_code_ || !queue_.empty(); });
    if (quit_code_) {
      const int code = *quit_code_;
      // Resetting the code lets a later Run wait again instead of returning at once.
      quit_code_.reset();
      return code;
    }
    Handler handler = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    handler();
    lock.lock();
  }
}

void ManualEventLoop::Quit(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_code_ = code;
  posted_.notify_all();
}

bool ManualEventLoop::Post(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(handler));
  posted_.notify_all();
  return true;
}

Win32Error ManualEventLoop::WatchDescriptor(int /*descriptor*/,
                                            Handler /*handler*/,
                                            WatchId* /*id*/) {
  return kErrorNotSupported;
}

void ManualEventLoop::Unwatch(WatchId /*id*/) {}

EventLoop::TimerId ManualEventLoop::SetTimer(uint32_t /*delay_ms*/, bool repeat,
                                             Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and only increase, so the map's key order is the order in which timers were
  // set.
  const TimerId id = ++next_timer_;
  timers_[id] = Timer{repeat, std::move(handler)};
  return id;
}

void ManualEventLoop::KillTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

size_t ManualEventLoop::RunTimers() {
  std::vector<TimerId> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The ids are taken as a snapshot first, so a timer set by a handler during this call fires
    // only on the next RunTimers.
    for (const auto& [id, timer] : timers_) due.push_back(id);
  }
  size_t fired = 0;
  for (TimerId id : due) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = timers_.find(id);
      // Killed by a handler that ran before it.
      if (found == timers_.end()) continue;
      // The handler is copied out so it can run without the lock, while a repeating timer keeps
      // its own copy in the map.
      handler = found->second.handler;
      if (!found->second.repeat) timers_.erase(found);
    }
    handler();
    ++fired;
  }
  RunPending();
  return fired;
}

size_t ManualEventLoop::TimersSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

size_t ManualEventLoop::RunPending() {
  size_t ran = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // The queue is checked again after each handler, so handlers posted in the meantime run in the
  // same call.
  while (!queue_.empty()) {
    Handler handler = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    handler();
    ++ran;
    lock.lock();
  }
  return ran;
}

}  // namespace korvex::testing
