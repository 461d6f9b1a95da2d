// AutoUnlockList: the locked drives that were handed to the manager
// application for unlocking, so that each is handed over once while it
// stays locked. After every scan the list forgets the drives that are gone
// or unlocked, then every locked drive not yet listed is handed over.
#ifndef KORVEX_MONITOR_AUTO_UNLOCK_LIST_H_
#define KORVEX_MONITOR_AUTO_UNLOCK_LIST_H_

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "monitor/library_logger.h"
#include "shared/driver_interface.h"

namespace korvex {

inline constexpr size_t kAutoUnlockEntries = 100;

class AutoUnlockList {
 public:
  // Opens the manager application with `parameters`; reports a failure to
  // the user itself.
  using Launch = std::function<void(const std::wstring& parameters)>;

  explicit AutoUnlockList(const LibraryLogger& log) : log_(log) {}

  // PruneUnlockList: clears the entries of drives that the scan did not
  // find or found unlocked, then moves the used entries to the front.
  void Prune(std::span<const KVX_DEV_INFO_STRUCT> drives);

  // AutoUnlockDrives: hands each locked drive not yet listed over with
  // "-unlock " and its serial number. A drive whose unlock is blocked ends
  // the walk; a full list hands nothing over.
  void UnlockDrives(std::span<const KVX_DEV_INFO_STRUCT> drives,
                    const Launch& launch);

  // The entries in order (an empty text is a free entry).
  const std::array<std::wstring, kAutoUnlockEntries>& entries() const {
    return entries_;
  }

 private:
  const LibraryLogger& log_;
  std::array<std::wstring, kAutoUnlockEntries> entries_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_AUTO_UNLOCK_LIST_H_
