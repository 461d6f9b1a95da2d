// The two values through which every thread of the sync program learns
// that the run is over: the stop flag, which also cancels a copy under way,
// and the seconds of quiet since the last change seen in a watched folder
// (-1: stop). Both are read and written by several threads at once.
#ifndef KORVEX_SYNC_SYNC_RUN_FLAGS_H_
#define KORVEX_SYNC_SYNC_RUN_FLAGS_H_

#include <atomic>
#include <cstdint>

namespace korvex {

struct SyncRunFlags {
  // Nonzero ends every loop of the run; never lowered again.
  std::atomic<int32_t> stop{0};
  // Seconds since the last change notification; -1 means stop.
  std::atomic<int32_t> idle_seconds{0};

  // What a stop request does, from any thread or a signal's handler.
  void RequestStop() {
    idle_seconds.store(-1);
    stop.store(1);
  }
  bool Stopped() const { return stop.load() != 0; }
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_RUN_FLAGS_H_
