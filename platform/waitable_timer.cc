#include "platform/waitable_timer.h"

#include <algorithm>

namespace korvex {

namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

// 100-ns units from 1601-01-01 to 1970-01-01, the clocks' epoch.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;
// Due times more than about 146 years away (from now, or from 1970 for an
// absolute one) are cut to that, so that converting them to nanoseconds
// cannot overflow.
constexpr int64_t kLongestTicks = (int64_t{1} << 62) / 100;

Ticks ClampTicks(int64_t ticks) {
  return Ticks(std::clamp(ticks, -kLongestTicks, kLongestTicks));
}

// A wait on a wall-clock due time looks again at least this often, so a
// change of the clock takes effect.
constexpr std::chrono::seconds kWallClockRecheck(1);

// The first firing of a periodic timer after now: missed periods are not
// queued, as the host's timers do not queue them.
template <typename TimePoint>
TimePoint NextPeriod(TimePoint due, TimePoint now,
                     std::chrono::milliseconds period) {
  auto step = std::chrono::duration_cast<typename TimePoint::duration>(period);
  return due + step * ((now - due) / step + 1);
}

}  // namespace

WaitableTimer::WaitableTimer(ResetMode mode) : mode_(mode) {}

bool WaitableTimer::Set(int64_t due_time, int32_t period_ms) {
  if (period_ms < 0) return false;
  std::lock_guard lock(DispatchLock());
  signalled_ = false;
  armed_ = true;
  period_ = std::chrono::milliseconds(period_ms);
  if (due_time < 0) {
    absolute_ = false;
    // Negate without overflow: INT64_MIN has no positive counterpart.
    int64_t ticks = due_time < -kLongestTicks ? kLongestTicks : -due_time;
    steady_due_ =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            ClampTicks(ticks));
  } else {
    absolute_ = true;
    system_due_ = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        ClampTicks(due_time - kUnixEpochAsFileTime)));
  }
  WakeWaitersLocked();
  return true;
}

void WaitableTimer::Cancel() {
  std::lock_guard lock(DispatchLock());
  UpdateLocked();  // a firing that is due already is kept
  armed_ = false;
}

bool WaitableTimer::Wait(uint32_t timeout_ms) {
  return WaitAny({this}, timeout_ms) == kWaitObject0;
}

void WaitableTimer::UpdateLocked() {
  if (!armed_) return;
  if (absolute_) {
    SystemTime now = std::chrono::system_clock::now();
    if (now < system_due_) return;
    signalled_ = true;
    if (period_.count() == 0) {
      armed_ = false;
    } else {
      system_due_ = NextPeriod(system_due_, now, period_);
    }
  } else {
    SteadyTime now = std::chrono::steady_clock::now();
    if (now < steady_due_) return;
    signalled_ = true;
    if (period_.count() == 0) {
      armed_ = false;
    } else {
      steady_due_ = NextPeriod(steady_due_, now, period_);
    }
  }
}

bool WaitableTimer::TryAcquireLocked() {
  UpdateLocked();
  if (!signalled_) return false;
  if (mode_ == ResetMode::kAuto) signalled_ = false;
  return true;
}

std::optional<Waitable::SteadyTime> WaitableTimer::NextChangeLocked() const {
  if (!armed_) return std::nullopt;
  if (!absolute_) return steady_due_;
  SteadyTime now = std::chrono::steady_clock::now();
  auto remaining = system_due_ - std::chrono::system_clock::now();
  if (remaining < remaining.zero()) return now;
  if (remaining > kWallClockRecheck) return now + kWallClockRecheck;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   remaining);
}

}  // namespace korvex
