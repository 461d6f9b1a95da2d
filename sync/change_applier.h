// ChangeApplier: carries out what the watch loop gathered, once the user
// has been quiet long enough.
//
// - Rescans first: an entry whose changes may have been lost is looked at
//   as the pass would from the PC's side, without questions: what is
//   missing on the drive, or newer on the PC by more than 2 seconds, is
//   copied; the drive copies of left-out items are removed; nothing else
//   is deleted (a drive file without a PC file may be another computer's).
// - Then the pending changes in the order they arrived. Copies go in
//   groups (copy_group.h); a group closes before each removal, so that
//   removals and copies keep their order. A folder to bring over comes with
//   everything in it, looked at as a rescan does. A removal is done only
//   while the PC path is gone; a path that is there again is copied.
// Each path is put in place at most once per apply.
#ifndef KORVEX_SYNC_CHANGE_APPLIER_H_
#define KORVEX_SYNC_CHANGE_APPLIER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sync/copy_group.h"
#include "sync/pending_change_table.h"
#include "sync/sync_engine.h"

namespace korvex {

struct ApplyCounts {
  uint64_t copied = 0;
  uint64_t removed = 0;
  uint64_t failed = 0;
  uint64_t rescans = 0;
};

class ChangeApplier {
 public:
  // Told of each copy or removal that failed.
  using Failure = std::function<void(std::wstring_view path, Win32Error error,
                                     bool removal)>;

  // `engine` must outlive the object.
  ChangeApplier(SyncEngine& engine, Failure failure = nullptr);

  // Rescans each of `rescan_folders`, then takes the table's arrivals that
  // are there now, until a stop.
  ApplyCounts Apply(const std::vector<std::wstring>& rescan_folders,
                    PendingChangeTable& table);

 private:
  class Run;

  SyncEngine& engine_;
  const Failure failure_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_CHANGE_APPLIER_H_
