/*
 * Keeps up to kAutoUnlockEntries serial numbers packed at the front of a fixed array. Prune clears
 * and compacts the entries after each scan, and UnlockDrives fills the first free entry, so the
 * first empty entry marks the end of the used ones.
 */
#include "monitor/auto_unlock_list.h"

#include <utility>

#include "shared/dev_info_fields.h"

namespace korvex {

void AutoUnlockList::Prune(std::span<const KVX_DEV_INFO_STRUCT> drives) {
  for (std::wstring& entry : entries_) {
    if (entry.empty()) break;
    bool still_locked = false;
    for (const KVX_DEV_INFO_STRUCT& drive : drives) {
      if (SerialNumberOf(drive) == entry) {
        still_locked = drive.lockedFlag != 0;
        break;  // the first record of that serial number decides
      }
    }
    if (!still_locked) entry.clear();
  }
  // Each gap takes the next used entry behind it, keeping their order: A, empty, C becomes A, C,
  // empty.
  for (size_t i = 0; i + 1 < kAutoUnlockEntries; ++i) {
    if (!entries_[i].empty()) continue;
    for (size_t j = i + 1; j < kAutoUnlockEntries; ++j) {
      if (entries_[j].empty()) continue;
      entries_[i] = std::move(entries_[j]);
      entries_[j].clear();
      break;
    }
  }
}

void AutoUnlockList::UnlockDrives(std::span<const KVX_DEV_INFO_STRUCT> drives,
                                  const Launch& launch) {
  log_.Log(kKvxLogInfo, L"Finding Locked Security Devices to UNLOCK");
  for (const KVX_DEV_INFO_STRUCT& drive : drives) {
    if (drive.lockedFlag == 0) continue;
    // A locked drive whose unlock is blocked stops the whole walk; later drives wait for another
    // scan.
    if (drive.unlockBlockedFlag != 0) return;
    const std::wstring serial = SerialNumberOf(drive);
    log_.Log(kKvxLogInfo, L"Found locked drive to auto unlock %s", serial);
    // A serial already listed is skipped; otherwise the first free entry takes it. When the list
    // is full, no entry takes it.
    for (size_t i = 0; i < kAutoUnlockEntries; ++i) {
      std::wstring& entry = entries_[i];
      log_.Log(kKvxLogInfo, L"Found in list %i -->%s<--", i, entry);
      if (entry == serial) {
        log_.Log(kKvxLogInfo, L"Found in list %s", serial);
        break;
      }
      if (entry.empty()) {
        entry = serial;
        log_.Log(kKvxLogInfo, L"add to list %s", serial);
        launch(L"-unlock " + serial);
        break;
      }
    }
  }
}

}  // namespace korvex
