/*
 * Turns each notice into pending work by its action. It remembers the last added or renamed path
 * so that that path's follow-up modifications add nothing. For a rename it renames the drive copy
 * at once.
 */
#include "sync/change_filter.h"

#include <utility>

namespace korvex {

ChangeFilter::ChangeFilter(PendingChangeTable& table, RenameOnDriveFn rename,
                           RenameFailed failed)
    : table_(table), rename_(std::move(rename)), failed_(std::move(failed)) {}

void ChangeFilter::Handle(const ChangeNotice& notice) {
  switch (notice.action) {
    case WatchAction::kAdded:
      remembered_ = notice.path;
      table_.Add(notice.path, PendingKind::kUpdate);
      return;
    case WatchAction::kRemoved:
      // Once that path is removed, later modifications of it count again.
      if (remembered_ == notice.path) remembered_.clear();
      table_.Add(notice.path, PendingKind::kRemove);
      return;
    case WatchAction::kModified:
      if (notice.path == remembered_) return;
      table_.Add(notice.path, PendingKind::kUpdate);
      return;
    case WatchAction::kRenamed: {
      remembered_ = notice.path;
      // The table's pending work moves to the new name before the drive rename is tried.
      table_.Rename(notice.path, notice.old_path);
      const DriveRenameResult result = rename_(notice.path, notice.old_path);
      switch (result.outcome) {
        case DriveRename::kRenamed:
          ++renamed_;
          return;
        case DriveRename::kNoDriveCopy:
          // Copied once, after the quiet time, like any new file.
          table_.Add(notice.path, PendingKind::kUpdate);
          return;
        case DriveRename::kOldRemoved:
        // Nothing is added to the table for these two outcomes.
        case DriveRename::kLeftOut:
          return;
        case DriveRename::kFailed:
          // The new name is copied and the old copy removed instead.
          table_.Add(notice.old_path, PendingKind::kRemove);
          table_.Add(notice.path, PendingKind::kUpdate);
          if (failed_) failed_(notice, result.error);
          return;
      }
      return;
    }
  }
}

}  // namespace korvex
