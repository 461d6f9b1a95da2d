/*
 * Builds what the plan records about a copy's target and the two kinds of planned copy. TargetNow
 * turns a lookup's result into a PlannedTarget, and comparing that with the planned one decides
 * whether a copy may still replace the target. Of is TargetNow with the lookup taken as found.
 */
#include "sync/planned_copy.h"

#include <utility>

namespace korvex {

PlannedTarget PlannedTarget::Of(const FindData& found) {
  return TargetNow(kErrorSuccess, found);
}

PlannedTarget TargetNow(Win32Error found_error, const FindData& found) {
  // Every lookup error, not only a missing file, reads as an absent target, which equals a planned
  // "missing" one.
  if (found_error != kErrorSuccess) return PlannedTarget::Absent();
  PlannedTarget target;
  target.exists = true;
  // Anything but a regular file (a folder, a link, a pipe) never equals a
  // planned file: its size reads as the largest there is.
  const uint32_t not_a_file = kFileAttributeDirectory |
                              kFileAttributeReparsePoint | kFileAttributeDevice;
  target.size = (found.attributes & not_a_file) ? UINT64_MAX : found.size;
  target.last_write_time = found.last_write_time;
  return target;
}

PlannedCopy PlannedCopy::ToDrive(std::wstring pc_path, uint64_t size,
                                 std::optional<PlannedTarget> planned) {
  // A copy to the drive leaves target empty, since its destination comes from the mapping.
  return PlannedCopy{.direction = CopyDirection::kToDrive,
                     .source = std::move(pc_path),
                     .target = {},
                     .size = size,
                     .planned = planned};
}

PlannedCopy PlannedCopy::ToPc(std::wstring drive_path, std::wstring pc_path,
                              uint64_t size,
                              std::optional<PlannedTarget> planned) {
  return PlannedCopy{.direction = CopyDirection::kToPc,
                     .source = std::move(drive_path),
                     .target = std::move(pc_path),
                     .size = size,
                     .planned = planned};
}

}  // namespace korvex
