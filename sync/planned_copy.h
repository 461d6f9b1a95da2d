// A copy that the sync has decided to make, and what became of it.
#ifndef KORVEX_SYNC_PLANNED_COPY_H_
#define KORVEX_SYNC_PLANNED_COPY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

enum class CopyDirection { kToPc = 0, kToDrive = 1 };

// A copy's target as the plan saw it. Just before the copy replaces the
// target, the target is looked at again; one that is no longer as planned
// (a file saved meanwhile, a file created at a "missing" path) is left
// alone.
struct PlannedTarget {
  bool exists = false;
  // For an existing target: a regular file of this size and last-write
  // time.
  uint64_t size = 0;
  FileTime last_write_time = 0;

  static PlannedTarget Absent() { return PlannedTarget{}; }
  // What an enumeration or lookup found at the target.
  static PlannedTarget Of(const FindData& found);

  friend bool operator==(const PlannedTarget&, const PlannedTarget&) = default;
};

// The target as it is now: found (or not, `found_error` telling why not)
// and what was found.
PlannedTarget TargetNow(Win32Error found_error, const FindData& found);

struct PlannedCopy {
  CopyDirection direction = CopyDirection::kToDrive;
  // A PC path (to the drive) or a drive path in the sync folder (to the
  // PC).
  std::wstring source;
  // The PC path a copy to the PC writes. A copy to the drive goes where
  // the mapping puts its source; this is not looked at.
  std::wstring target;
  // The source's size as the plan saw it, which groups copies.
  uint64_t size = 0;
  // None: the target as it is when the copy starts.
  std::optional<PlannedTarget> planned;

  static PlannedCopy ToDrive(std::wstring pc_path, uint64_t size,
                             std::optional<PlannedTarget> planned = {});
  static PlannedCopy ToPc(std::wstring drive_path, std::wstring pc_path,
                          uint64_t size,
                          std::optional<PlannedTarget> planned = {});
};

enum class CopyOutcome {
  kCopied,  // the target is the whole new copy
  // A PC folder brought to the drive: its folder levels are there.
  kFolderMade,
  // Left out: a name or attribute the sync leaves out (its drive copy
  // removed where the rules say), a hidden folder above it, not a regular
  // file or folder, a path of the drive's own folders, or a source gone.
  kLeftOut,
  kNoRoom,             // the target's volume cannot take the whole file
  kTargetChanged,      // the target is no longer as planned; left alone
  kOldVersionNotKept,  // the PC file's old version could not be kept; left
                       // alone
  kStopped,            // a stop came first; the old target stays
  kFailed,             // the system refused; `error` tells what
};

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::kFailed;
  // 0, the system's error code, or 112 for kNoRoom.
  Win32Error error = kErrorSuccess;

  friend bool operator==(const CopyResult&, const CopyResult&) = default;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_PLANNED_COPY_H_
