#include "sync/watch_loop.h"

#include <utility>

namespace korvex {

WatchLoop::WatchLoop(SyncRunFlags& flags, Clock& clock,
                     ConfigPresent config_present)
    : flags_(flags),
      clock_(clock),
      config_present_(std::move(config_present)) {}

WatchEnd WatchLoop::Run() {
  for (;;) {
    if (flags_.idle_seconds.load() < 0 || flags_.Stopped()) {
      return WatchEnd::kStopped;
    }
    if (!config_present_()) return WatchEnd::kConfigGone;
    clock_.SleepFor(kLoopInterval);
  }
}

}  // namespace korvex
