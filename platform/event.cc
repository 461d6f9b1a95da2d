/*
 * Keeps the signalled flag under the shared dispatch lock: Set wakes waiters, and Wait goes
 * through WaitAny.
 */
#include "platform/event.h"

namespace korvex {

Event::Event(ResetMode mode, bool initially_set)
    : mode_(mode), signalled_(initially_set) {}

void Event::Set() {
  std::lock_guard lock(DispatchLock());
  signalled_ = true;
  WakeWaitersLocked();
}

void Event::Reset() {
  std::lock_guard lock(DispatchLock());
  signalled_ = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  return WaitAny({this}, timeout_ms) == kWaitObject0;
}

bool Event::TryAcquireLocked() {
  if (!signalled_) return false;
  // An auto-reset event clears itself when a wait succeeds, so each Set lets one wait through.
  if (mode_ == ResetMode::kAuto) signalled_ = false;
  return true;
}

}  // namespace korvex
