// The watch loop that follows the start-up pass: the program stays in it
// until the run is stopped (quiet seconds below 0, or the stop flag) or
// the drive's configuration file is gone or empty (the drive was pulled).
// Once a second it looks at both.
#ifndef KORVEX_SYNC_WATCH_LOOP_H_
#define KORVEX_SYNC_WATCH_LOOP_H_

#include <chrono>
#include <functional>

#include "platform/clock.h"
#include "sync/sync_run_flags.h"

namespace korvex {

enum class WatchEnd {
  kStopped,     // a stop request, "KorSyncState" or "ActiveDrive"
  kConfigGone,  // the configuration file is missing or empty
};

class WatchLoop {
 public:
  static constexpr std::chrono::milliseconds kLoopInterval{1000};

  // Whether the drive's configuration file is still there and not empty.
  using ConfigPresent = std::function<bool()>;

  // The references must outlive the object.
  WatchLoop(SyncRunFlags& flags, Clock& clock, ConfigPresent config_present);

  WatchEnd Run();

 private:
  SyncRunFlags& flags_;
  Clock& clock_;
  const ConfigPresent config_present_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_WATCH_LOOP_H_
