// WalkEstimate: the total a backup run's walk is expected to reach, from
// what each root's walk reached in the previous run, so that a client can
// show done, total and a percentage from the start of a run at no cost to
// it: no second walk, one small file read at the start and written at the
// end (walk_counts_file.h).
//
// A root is known by its source and destination. The total is, over the
// roots the run will walk, what each root reached in this run once its walk
// has ended, else what it reached last time; the root being walked counts
// at least what the walk has found in it so far (ProgressTracker). A root
// with no count from before leaves the total unknown until its walk ends.
#ifndef KORVEX_BACKUP_SERVICE_WALK_ESTIMATE_H_
#define KORVEX_BACKUP_SERVICE_WALK_ESTIMATE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/backup_set.h"
#include "backup_service/progress_tracker.h"
#include "platform/file_system.h"

namespace korvex {

// The key of a root: source, TAB, destination.
std::wstring WalkRootKey(std::wstring_view source,
                         std::wstring_view destination);

// What was reached between two readings of ProgressTracker::Seen().
inline WalkCount WalkCountSince(WalkCount before, WalkCount now) {
  return {now.files - before.files, now.bytes - before.bytes};
}

// The keys of the roots that a run of the backup set walks, in order.
std::vector<std::wstring> PlannedWalkRoots(
    FileSystem& files, const std::wstring& data_folder,
    const SerialDriveResolver& resolve_serial);

class WalkEstimate {
 public:
  // `planned`: the keys of the roots the run will walk, in order;
  // `previous`: what the previous run counted, by key.
  WalkEstimate(const std::vector<std::wstring>& planned,
               const std::map<std::wstring, WalkCount>& previous);

  struct Expectation {
    bool known = false;
    // From every root but the one that starts.
    WalkCount elsewhere{};
    // From the one that starts, as last time (0 when not known).
    WalkCount here{};
  };

  // The walk of the root `key` starts (a root the plan did not name is
  // added to it).
  Expectation BeginRoot(const std::wstring& key);
  // The root begun last was walked to its end and reached `counted`.
  void EndRoot(WalkCount counted);

  // What the next run starts from: each root of this run with what it
  // reached now, or, where its walk did not end, what it reached before.
  std::map<std::wstring, WalkCount> CountsToKeep() const;

 private:
  struct Slot {
    std::wstring key;
    std::optional<WalkCount> previous{};
    std::optional<WalkCount> counted{};
    bool begun = false;
  };
  std::optional<WalkCount> Count(const Slot& slot) const;

  const std::map<std::wstring, WalkCount>& previous_;
  std::vector<Slot> slots_;
  size_t current_ = 0;
  bool started_ = false;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_WALK_ESTIMATE_H_
