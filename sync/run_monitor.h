// RunMonitor: the thread that lets the manager application stop the sync
// program through the registry. Once a second it reads "KorSyncState" and
// "ActiveDrive": while the state is 1 and a drive is chosen, the quiet
// seconds grow by one; otherwise the run is stopped (quiet seconds -1, the
// stop flag raised, which cancels a copy under way). A stop, from here or
// elsewhere, is never taken back. Ending the object cuts the second under
// way short: the program ends as soon as its work does.
#ifndef KORVEX_SYNC_RUN_MONITOR_H_
#define KORVEX_SYNC_RUN_MONITOR_H_

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "platform/clock.h"
#include "sync/sync_registry.h"
#include "sync/sync_run_flags.h"

namespace korvex {

class RunMonitor {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{1000};

  // Called on the monitor's thread after each look, for what else should
  // happen once a second (the run status's pending work).
  using Tick = std::function<void()>;

  // Starts the thread at once. The references must outlive the object.
  RunMonitor(SyncRegistry& registry, Clock& clock, SyncRunFlags& flags,
             Tick tick = nullptr);
  RunMonitor(const RunMonitor&) = delete;
  RunMonitor& operator=(const RunMonitor&) = delete;
  // Ends the thread at once, in the middle of its sleep; a look under way
  // is finished first.
  ~RunMonitor();

 private:
  void Loop(std::stop_token stop);
  // One look at the registry.
  void Look();

  SyncRegistry& registry_;
  Clock& clock_;
  SyncRunFlags& flags_;
  const Tick tick_;
  // Last: it starts once the members it uses are there.
  std::jthread thread_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_RUN_MONITOR_H_
