// ChangeFilter: turns the queued notifications into pending changes, on
// the loop's thread. An addition or a modification makes the path pending
// for a copy, a removal for a removal; a modification of the path just
// added or renamed adds nothing (the copy after the quiet time takes its
// last state anyway), while any other path's modification counts. The two
// names of a rename arrive together: the drive copy is renamed at once and
// what was pending for the old name (and below it, for a folder) moves to
// the new one.
#ifndef KORVEX_SYNC_CHANGE_FILTER_H_
#define KORVEX_SYNC_CHANGE_FILTER_H_

#include <functional>
#include <string>
#include <string_view>

#include "sync/change_queue.h"
#include "sync/pending_change_table.h"
#include "sync/sync_engine.h"

namespace korvex {

class ChangeFilter {
 public:
  // Renames the drive copy (RenameOnDrive, or a stand-in).
  using RenameOnDriveFn = std::function<DriveRenameResult(
      std::wstring_view new_path, std::wstring_view old_path)>;
  // Called when a rename could not be done on the drive, for the entry's
  // rescan.
  using RenameFailed =
      std::function<void(const ChangeNotice& notice, Win32Error error)>;

  // `table` must outlive the filter.
  ChangeFilter(PendingChangeTable& table, RenameOnDriveFn rename,
               RenameFailed failed);

  void Handle(const ChangeNotice& notice);
  // Drive copies renamed so far.
  uint64_t renamed() const { return renamed_; }

 private:
  PendingChangeTable& table_;
  const RenameOnDriveFn rename_;
  const RenameFailed failed_;
  // The path last added or renamed.
  std::wstring remembered_;
  uint64_t renamed_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_CHANGE_FILTER_H_
