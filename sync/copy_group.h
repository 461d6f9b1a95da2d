// Copies put in place in groups, so that each is flushed to its device
// before it replaces anything, at the cost of one flush per volume and
// group rather than one per file.
//
// A group runs in three steps:
// 1. every copy is written under a temporary name: a copy onto the drive
//    in the staging folder, a copy onto the PC beside its target;
// 2. each volume written to is flushed once;
// 3. in the order the copies were added, each target is looked at again
//    and, when it is still as planned, replaced in one rename (a copy onto
//    the drive is renamed in the staging folder, then over its target).
// A stop, or a failure before a copy's rename, drops that copy's temporary
// and leaves the old target. So after a kill, a pulled drive or a power
// cut every target is the old file or the whole new one, and a temporary
// never reaches the other side. The status file is touched and held open
// from a group's first copy onto the drive until its last rename.
#ifndef KORVEX_SYNC_COPY_GROUP_H_
#define KORVEX_SYNC_COPY_GROUP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sync/planned_copy.h"
#include "sync/sync_engine.h"

namespace korvex {

// A group is full at this many files or bytes.
inline constexpr size_t kCopyGroupFiles = 512;
inline constexpr uint64_t kCopyGroupBytes = uint64_t{256} << 20;

// Called with a copy's index before it is written: where a pass publishes
// its progress.
using BeforeCopy = std::function<void(size_t index)>;

// Called with a copy's index and result when the copy ended before its
// rename (it failed, was left out or had no room); false ends the run there
// as a stop would: no later copy is written and no temporary is renamed.
// Where a pass looks whether a failure means that the drive has gone.
using AfterEarlyEnd =
    std::function<bool(size_t index, const CopyResult& result)>;

class CopyGroup {
 public:
  // `engine` must outlive the group.
  explicit CopyGroup(SyncEngine& engine) : engine_(engine) {}

  void Add(PlannedCopy copy);
  // 512 files, or 256 MiB of sources as planned.
  bool Full() const;
  bool empty() const { return copies_.empty(); }
  size_t size() const { return copies_.size(); }

  // Runs the three steps and empties the group. Returns each copy's result
  // in the order added; the hooks get the index in the group.
  std::vector<CopyResult> Run(const BeforeCopy& before_each = {},
                              const AfterEarlyEnd& after_early_end = {});

 private:
  SyncEngine& engine_;
  std::vector<PlannedCopy> copies_;
  uint64_t bytes_ = 0;
};

// Runs `copies` in order, in groups that close when full and at the end;
// the hooks get the index in `copies`. After a stop, or once
// `after_early_end` said no, every copy still to run is kStopped.
std::vector<CopyResult> RunCopies(SyncEngine& engine,
                                  std::vector<PlannedCopy> copies,
                                  const BeforeCopy& before_each = {},
                                  const AfterEarlyEnd& after_early_end = {});

}  // namespace korvex

#endif  // KORVEX_SYNC_COPY_GROUP_H_
