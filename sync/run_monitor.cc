/*
 * Runs the monitor's polling thread. Each second Loop wakes, Look reads the sync state and the
 * active drive from the registry, and then the tick runs. Stopping the thread cuts the sleep
 * short, and no further look follows.
 */
#include "sync/run_monitor.h"

#include <string>
#include <utility>

#include "sync/sync_identity.h"

namespace korvex {

RunMonitor::RunMonitor(SyncRegistry& registry, Clock& clock,
                       SyncRunFlags& flags, Tick tick)
    : registry_(registry),
      clock_(clock),
      flags_(flags),
      tick_(std::move(tick)),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

RunMonitor::~RunMonitor() {
  thread_.request_stop();
  thread_.join();
}

void RunMonitor::Loop(std::stop_token stop) {
  // The loop ends when a stop cuts the sleep short, or when a stop arrives just as it wakes, so no
  // look follows a stop.
  while (clock_.SleepUnlessStopped(kPollInterval, stop) &&
         !stop.stop_requested()) {
    Look();
    if (tick_) tick_();
  }
}

void RunMonitor::Look() {
  const uint32_t state = registry_.ReadSyncNumber(kSyncStateValue);
  const std::wstring drive =
      ActiveDriveOf(registry_.ReadSyncString(kActiveDriveValue));
  // The run goes on only with state 1, a drive other than "0" and no stop yet; every other case
  // stops it.
  if (state == 1 && drive != L"0" && !flags_.Stopped()) {
    // A stop raised meanwhile by another thread wins: it sets -1 again.
    if (flags_.idle_seconds.fetch_add(1) < 0 || flags_.Stopped()) {
      flags_.RequestStop();
    }
    return;
  }
  flags_.RequestStop();
}

}  // namespace korvex
