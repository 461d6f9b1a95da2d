// SweepLeftovers: removes from one backup folder what interrupted runs left
// there, for a line of the pending-cleanup list (pending_cleanup_file.h).
//
// The line is outside input, so it can only ever remove leftovers of this
// service from a backup root:
// - the root is one that the backup set leads to now (the caller says
//   which): whoever can write the list still cannot point it at another
//   folder that happens to hold a History folder;
// - the root is a drive-letter or share path whose components are plain
//   names; it is opened from the drive's own folder without following a
//   link, and must hold a History folder (every root a run wrote has one);
// - the folder below it is opened one plain name at a time from the root,
//   never through a link ("." and ".." are refused);
// - in it, only regular files whose names carry the copy-temporary or the
//   dropped-version prefix go, each by its entry in the open folder.
#ifndef KORVEX_BACKUP_SERVICE_LEFTOVER_SWEEP_H_
#define KORVEX_BACKUP_SERVICE_LEFTOVER_SWEEP_H_

#include <functional>
#include <string_view>

#include "backup_service/pending_cleanup_file.h"
#include "platform/file_system.h"

namespace korvex {

enum class SweepOutcome {
  kDone,     // swept, or nothing there to sweep: the line goes
  kLater,    // the drive is not there now: the line stays
  kRefused,  // the line leads nowhere a leftover may be: the line goes
};

// Whether a name is one that a copy's temporary file or a dropped version
// is given.
bool IsLeftoverName(std::wstring_view name);

// Whether a line's root is a backup root of the backup set.
using BackupRootCheck = std::function<bool(std::wstring_view root)>;

// Sweeps the folder of one line; *removed (when given) counts the files
// that went. A root that `is_backup_root` does not take is refused once its
// drive is there; while it is not, the line waits like any other.
SweepOutcome SweepLeftovers(FileSystem& files, const PendingFolder& line,
                            const BackupRootCheck& is_backup_root,
                            int* removed);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_LEFTOVER_SWEEP_H_
