// The change counter of a machine root's simulated drives: 8 bytes in
// devices/changes.count, mapped shared by every process of the root. The
// drive store raises it under its lock whenever what a scan or the
// namespace shows of the drives changed (attach, detach, lock, unlock,
// volumes, description). A reader loads it from its mapping, with no
// system call; a waiter sleeps on it with a futex shared across processes.
#ifndef KORVEX_DEVICES_SIMULATED_CHANGE_COUNTER_H_
#define KORVEX_DEVICES_SIMULATED_CHANGE_COUNTER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/win32_error.h"

namespace korvex::simulated {

class ChangeCounter {
 public:
  // The counter of the drives in `devices_folder`. Maps it when it is
  // there; nothing is created yet.
  explicit ChangeCounter(std::filesystem::path devices_folder);
  ~ChangeCounter();
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // Makes the folder and the counter (at 0) when they are missing, without
  // touching a counter that is there, and maps it.
  Win32Error Create();

  // The count now; 0 while there is no counter to map. Safe from any
  // thread. While the file is missing it is looked for again at most every
  // few milliseconds.
  uint64_t Value() const;

  // Raises the count by one and wakes every waiter of any process. The
  // caller holds the store's lock, so raises never interleave.
  Win32Error Bump();

  // Blocks until Value() differs from `seen` or `timeout` passes; returns
  // Value() then. Holds no lock while it waits.
  uint64_t WaitForChange(uint64_t seen,
                         std::chrono::milliseconds timeout) const;

 private:
  // The read-only mapping, made on first need; null while the counter
  // cannot be mapped.
  uint64_t* Mapped(bool retry_now) const;

  const std::filesystem::path folder_;
  mutable std::mutex map_mutex_;
  mutable std::atomic<uint64_t*> mapped_{nullptr};
  mutable std::chrono::steady_clock::time_point next_try_{};
};

}  // namespace korvex::simulated

#endif  // KORVEX_DEVICES_SIMULATED_CHANGE_COUNTER_H_
