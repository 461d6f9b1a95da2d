// A waitable timer of one process (CreateWaitableTimer without a name). A
// synchronisation timer (auto reset) releases one wait each time it fires;
// a notification timer (manual reset) stays signalled until it is set
// again.
#ifndef KORVEX_PLATFORM_WAITABLE_TIMER_H_
#define KORVEX_PLATFORM_WAITABLE_TIMER_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/wait.h"

namespace korvex {

class WaitableTimer final : public Waitable {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit WaitableTimer(ResetMode mode);

  // Arms the timer and clears its signalled state (SetWaitableTimer).
  // due_time is in 100-ns units: negative is relative to now (-10000000 is
  // one second from now), zero or positive is an absolute UTC time counted
  // from 1601-01-01 (a FILETIME; a time already past fires at once). A
  // period_ms above 0 re-fires the timer every period_ms after that.
  // Returns false, leaving the timer as it was, for a negative period.
  bool Set(int64_t due_time, int32_t period_ms = 0);
  // Disarms the timer; its signalled state stays as it is.
  void Cancel();
  // Waits at most timeout_ms (kInfinite: no limit); true when the timer
  // had fired (an auto-reset timer is consumed by it), false on time-out.
  bool Wait(uint32_t timeout_ms);

 private:
  using SystemTime = std::chrono::system_clock::time_point;

  bool TryAcquireLocked() override;
  std::optional<SteadyTime> NextChangeLocked() const override;
  // Fires the timer when its due time has come.
  void UpdateLocked();

  const ResetMode mode_;
  bool signalled_ = false;
  bool armed_ = false;
  // A relative due time runs on the steady clock; an absolute one follows
  // the wall clock, as the host's timers do when the clock is changed.
  bool absolute_ = false;
  SteadyTime steady_due_;
  SystemTime system_due_;
  std::chrono::milliseconds period_{0};
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_WAITABLE_TIMER_H_
