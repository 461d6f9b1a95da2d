// Waiting on the in-process kernel objects (Event, Mutex, WaitableTimer):
// the wait results the logic tests for and WaitAny, the one wait that takes
// several objects.
//
// Every object of this family is guarded by one dispatch lock, so a wait on
// several objects sees them all at one instant and consumes exactly the one
// it returns. Each waiting thread sleeps on its own condition variable and
// is woken only by a change of an object it waits on.
#ifndef KORVEX_PLATFORM_WAIT_H_
#define KORVEX_PLATFORM_WAIT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace korvex {

// A time-out that never ends (INFINITE).
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Results of a wait, as the host reports them: the index of the signalled
// object added to kWaitObject0, kWaitAbandoned0 plus the index for a mutex
// whose holder died while holding it (the wait owns it all the same),
// kWaitTimeout, or kWaitFailed when the arguments are not a valid wait.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned0 = 0x80;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

// The most objects one WaitAny takes (MAXIMUM_WAIT_OBJECTS).
inline constexpr size_t kMaximumWaitObjects = 64;

namespace internal {
struct Waiter;
}  // namespace internal

// Base of the objects a thread can wait on. An object must outlive every
// wait on it.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  using SteadyTime = std::chrono::steady_clock::time_point;

  Waitable() = default;

  // The one lock that guards the state of every object of this family.
  static std::mutex& DispatchLock();

  // With the dispatch lock held: whether the object is signalled for the
  // calling thread; if so, the wait is satisfied and the object takes the
  // effect a satisfied wait has on it (an auto-reset object resets, a mutex
  // becomes owned).
  virtual bool TryAcquireLocked() = 0;
  // With the dispatch lock held: when the object may become signalled by
  // itself (a timer's due time); nothing when only a call can signal it.
  virtual std::optional<SteadyTime> NextChangeLocked() const;
  // With the dispatch lock held: wakes every thread that waits on this
  // object, so that it looks again.
  void WakeWaitersLocked();

 private:
  friend uint32_t WaitAny(std::span<Waitable* const>, uint32_t);

  std::vector<internal::Waiter*> waiters_;
};

// Waits until one of the objects is signalled or timeout_ms (kInfinite: no
// limit) has passed. When several are signalled, the first in array order
// wins and only that one is consumed. Returns kWaitObject0 + index,
// kWaitTimeout, or kWaitFailed for an empty list, more than
// kMaximumWaitObjects objects, a null object or one object given twice.
uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms);
uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_WAIT_H_
