/*
 * Tracks ownership as the owning thread's id and a recursion depth.
 */
#include "platform/mutex.h"

namespace korvex {

Mutex::Mutex(bool initially_owned) {
  if (initially_owned) {
    owner_ = std::this_thread::get_id();
    depth_ = 1;
  }
}

bool Mutex::Lock(uint32_t timeout_ms) {
  return WaitAny({this}, timeout_ms) == kWaitObject0;
}

bool Mutex::Unlock() {
  std::lock_guard lock(DispatchLock());
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Only the last release clears the owner and wakes waiters, so a thread that locked twice
    // still holds the mutex after one Unlock.
    WakeWaitersLocked();
  }
  return true;
}

bool Mutex::TryAcquireLocked() {
  std::thread::id self = std::this_thread::get_id();
  if (depth_ != 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

}  // namespace korvex
