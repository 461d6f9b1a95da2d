/*
 * Keeps one RunStatus behind a mutex and hands its whole formatted text to the writer. Change and
 * SetState write at once. Work writes only when the last write is at least kWorkInterval old;
 * otherwise it marks the status pending for FlushIfDue or the next write. Each write stamps
 * updated from the wall clock and records the steady clock's time for the interval test.
 */
#include "sync/run_status_report.h"

#include <utility>

namespace korvex {

RunStatusReport::RunStatusReport(Clock& clock, WallClock wall_clock,
                                 Writer writer)
    : clock_(clock),
      wall_clock_(std::move(wall_clock)),
      writer_(std::move(writer)) {
  status_.started = wall_clock_();
}

void RunStatusReport::Change(
    const std::function<void(RunStatus& status)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(status_);
  WriteLocked();
}

void RunStatusReport::SetState(RunState state) {
  Change([state](RunStatus& status) { status.state = state; });
}

void RunStatusReport::Work(
    const std::function<void(RunStatus& status)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(status_);
  // Before the first write, written_ is false, so the first Work always goes out at once.
  if (written_ && clock_.Now() - last_write_ < kWorkInterval) {
    pending_ = true;
    return;
  }
  WriteLocked();
}

void RunStatusReport::FlushIfDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ && clock_.Now() - last_write_ >= kWorkInterval) WriteLocked();
}

RunStatus RunStatusReport::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

// Change calls this only after the lambda has run, so a Change also writes any work that Work held
// back.
void RunStatusReport::WriteLocked() {
  status_.updated = wall_clock_();
  // Under the lock, so that two threads' writes never land out of order.
  writer_(FormatRunStatus(status_));
  last_write_ = clock_.Now();
  written_ = true;
  pending_ = false;
}

}  // namespace korvex
