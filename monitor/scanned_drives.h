// ScannedDrives: the drive records of the last scan, which the main thread
// replaces while listener, poll and action threads read them. Readers take
// copies, so a rescan never changes a record under them.
#ifndef KORVEX_MONITOR_SCANNED_DRIVES_H_
#define KORVEX_MONITOR_SCANNED_DRIVES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "panelio/panel_library.h"
#include "shared/driver_interface.h"

namespace korvex {

class ScannedDrives {
 public:
  // `library` is not owned and must outlive the table.
  explicit ScannedDrives(PanelLibrary* library);

  // A scan of the library into the table; returns the count.
  uint32_t Rescan();

  // The records the last scan counted, in order.
  std::vector<KVX_DEV_INFO_STRUCT> Records() const;
  // A copy of record `index` of the last scan, taken whole under the lock
  // that a rescan holds; false past the last record.
  bool At(size_t index, KVX_DEV_INFO_STRUCT* record) const;
  // The first record whose serial number is exactly `serial`.
  bool Find(std::wstring_view serial, KVX_DEV_INFO_STRUCT* record) const;

 private:
  PanelLibrary* const library_;
  mutable std::mutex mutex_;
  std::unique_ptr<KvxScanTable> table_;
  uint32_t count_ = 0;
};

// Whether a record asks for its button to be polled.
inline bool PollsButton(const KVX_DEV_INFO_STRUCT& record) {
  return (record.flags & kDevFlagPollButton) != 0;
}

}  // namespace korvex

#endif  // KORVEX_MONITOR_SCANNED_DRIVES_H_
