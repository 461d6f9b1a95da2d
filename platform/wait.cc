/*
 * Implements the wait. WaitAny checks the list, takes the single dispatch lock and asks each
 * object in order whether it can be acquired. If none can, it registers a stack Waiter on every
 * object and sleeps on the Waiter's condition variable until the earliest of the deadline and any
 * object's own next change. It then looks again. An object that changes calls WakeWaitersLocked to
 * notify every registered waiter. The Waiter is always unregistered before WaitAny returns,
 * because an object's destructor aborts if any waiter is still registered.
 */
#include "platform/wait.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

namespace korvex {

namespace internal {

// One waiting thread: it sleeps on its own condition variable, which the
// objects it waits on notify when they change.
struct Waiter {
  std::condition_variable wake;
};

}  // namespace internal

Waitable::~Waitable() {
  // A thread still waiting would touch freed memory; that is a fault of
  // the caller and must not pass silently.
  std::lock_guard lock(DispatchLock());
  if (!waiters_.empty()) std::abort();
}

std::mutex& Waitable::DispatchLock() {
  // The mutex is made on the heap and never deleted, so it can still be locked even after static
  // destructors have run.
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

std::optional<Waitable::SteadyTime> Waitable::NextChangeLocked() const {
  return std::nullopt;
}

void Waitable::WakeWaitersLocked() {
  // Each condition variable has only its own thread sleeping on it, so notify_one on each waiter
  // reaches every waiting thread.
  for (internal::Waiter* waiter : waiters_) waiter->wake.notify_one();
}

namespace {

bool ValidWaitList(std::span<Waitable* const> objects) {
  if (objects.empty() || objects.size() > kMaximumWaitObjects) return false;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) return false;
    for (size_t j = 0; j < i; ++j) {
      if (objects[j] == objects[i]) return false;
    }
  }
  return true;
}

}  // namespace

uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms) {
  if (!ValidWaitList(objects)) return kWaitFailed;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout_ms != kInfinite) {
    // The deadline is fixed once, so wake-ups without a signal do not stretch the time-out. A
    // time-out of 0 makes the deadline now, which gives one pass and then kWaitTimeout.
    deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }

  internal::Waiter waiter;
  bool registered = false;
  std::unique_lock lock(Waitable::DispatchLock());
  auto unregister = [&] {
    if (!registered) return;
    for (Waitable* object : objects) {
      std::erase(object->waiters_, &waiter);
    }
  };

  for (;;) {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->TryAcquireLocked()) {
        unregister();
        return kWaitObject0 + static_cast<uint32_t>(i);
      }
    }
    // This check comes after the acquire pass, so even a zero time-out still takes an object that
    // is already signalled.
    if (deadline && Clock::now() >= *deadline) {
      unregister();
      return kWaitTimeout;
    }
    if (!registered) {
      // The waiter registers while the lock is held, and a signalling call needs that same lock to
      // notify. A Set therefore cannot fall between the last check and the sleep.
      for (Waitable* object : objects) object->waiters_.push_back(&waiter);
      registered = true;
    }
    std::optional<Clock::time_point> wake_at = deadline;
    for (Waitable* object : objects) {
      std::optional<Clock::time_point> change = object->NextChangeLocked();
      if (change && (!wake_at || *change < *wake_at)) wake_at = change;
    }
    if (wake_at) {
      // wait_until releases the dispatch lock while the thread sleeps and takes it back on waking.
      // Every wake-up, whether from a notify, the time or no cause at all, goes round the loop and
      // checks again.
      waiter.wake.wait_until(lock, *wake_at);
    } else {
      waiter.wake.wait(lock);
    }
  }
}

uint32_t WaitAny(std::initializer_list<Waitable*> objects,
                 uint32_t timeout_ms) {
  return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()),
                 timeout_ms);
}

}  // namespace korvex
