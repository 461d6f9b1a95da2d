// The run status of the sync program as it changes, handed to a writer
// (the run status file) whole: at once at each change of state, and at
// most once a second while a pass works, so that a pass over many small
// files does not spend its time describing itself. Safe to use from every
// thread of the run.
#ifndef KORVEX_SYNC_RUN_STATUS_REPORT_H_
#define KORVEX_SYNC_RUN_STATUS_REPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "sync/run_status.h"

namespace korvex {

class RunStatusReport {
 public:
  // Receives the whole text of the status each time it is written.
  using Writer = std::function<void(const std::string& text)>;
  // Seconds since 1970, UTC: the times the status shows.
  using WallClock = std::function<int64_t()>;

  static constexpr std::chrono::milliseconds kWorkInterval{1000};

  // `clock` must outlive the object.
  RunStatusReport(Clock& clock, WallClock wall_clock, Writer writer);

  // A change that a reader should see now: the state, the entries, a
  // question. Written at once.
  void Change(const std::function<void(RunStatus& status)>& change);
  void SetState(RunState state);
  // Work under way: counts, progress, the current file. Written when the
  // last write is kWorkInterval old, else with the next write.
  void Work(const std::function<void(RunStatus& status)>& change);
  // Writes what work left unwritten once its interval has passed; for a
  // thread that ticks once a second.
  void FlushIfDue();

  RunStatus Snapshot();
  int64_t WallNow() { return wall_clock_(); }

 private:
  // With mutex_ held.
  void WriteLocked();

  Clock& clock_;
  const WallClock wall_clock_;
  const Writer writer_;
  std::mutex mutex_;
  RunStatus status_;
  Clock::TimePoint last_write_{};
  bool written_ = false;
  bool pending_ = false;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_RUN_STATUS_REPORT_H_
