/*
 * Holds the records of the last device scan for threads that read while another rescans. Rescan
 * fills a new table outside the lock and only swaps in the pointer and count under it. Records, At
 * and Find copy records out under the same lock, bounded by that count.
 */
#include "monitor/scanned_drives.h"

#include "shared/dev_info_fields.h"

namespace korvex {

// make_unique value-initialises: the table starts zeroed.
ScannedDrives::ScannedDrives(PanelLibrary* library)
    : library_(library), table_(std::make_unique<KvxScanTable>()) {}

uint32_t ScannedDrives::Rescan() {
  auto table = std::make_unique<KvxScanTable>();
  uint32_t count = 0;
  library_->ScanForDevices(count, *table);
  // The count is capped at kMaxScannedDrives before it becomes the bound of every read of the
  // table.
  if (count > kMaxScannedDrives) count = kMaxScannedDrives;
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = std::move(table);
  count_ = count;
  return count;
}

std::vector<KVX_DEV_INFO_STRUCT> ScannedDrives::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<KVX_DEV_INFO_STRUCT>(table_->begin(),
                                          table_->begin() + count_);
}

bool ScannedDrives::At(size_t index, KVX_DEV_INFO_STRUCT* record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= count_) return false;
  *record = (*table_)[index];
  return true;
}

bool ScannedDrives::Find(std::wstring_view serial,
                         KVX_DEV_INFO_STRUCT* record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (SerialNumberOf((*table_)[i]) == serial) {
      *record = (*table_)[i];
      return true;
    }
  }
  return false;
}

}  // namespace korvex
