// What a two-way pass did, counted per direction, for the run status and
// korsyncctl.
#ifndef KORVEX_SYNC_PASS_COUNTS_H_
#define KORVEX_SYNC_PASS_COUNTS_H_

#include <cstdint>

namespace korvex {

struct DirectionCounts {
  uint64_t planned = 0;
  uint64_t done = 0;
  uint64_t failed = 0;
  // Left alone: the target changed between planning and its replacement.
  uint64_t changed = 0;
  bool operator==(const DirectionCounts&) const = default;
};

struct PassCounts {
  DirectionCounts to_drive;
  DirectionCounts to_pc;
  // Drive copies deleted because their PC file is gone or left out.
  uint64_t drive_copies_removed = 0;
  bool operator==(const PassCounts&) const = default;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_PASS_COUNTS_H_
