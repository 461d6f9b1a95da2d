// The data of the two-way sync benchmark: the set both sides start from,
// what a round changes on each side, and what every file should be after
// the contender has synced: its content seed and last-write time.
#ifndef KORVEX_BENCH_SYNC_DATA_H_
#define KORVEX_BENCH_SYNC_DATA_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/data_set_plan.h"

namespace korvex::bench {

// A changed file's last-write time is this much later than its last
// version's: well past the 2 seconds within which the sync takes two
// times for the same.
inline constexpr std::chrono::seconds kChangeStep{5};

// `files` small files of 1 to 16 KiB in one folder per 50 files (at least
// one), up to 5 levels deep. The default is 20,000 files in 400 folders.
DataSetSpec SyncDataSet(uint32_t files);

// The files one round rewrites: 1% of the set on each side, none on both.
struct RoundChange {
  std::vector<size_t> side_a;  // indices into plan.files, ascending
  std::vector<size_t> side_b;
};
// Round 1, 2, ... of a plan, the same on every run.
RoundChange ChooseRoundChange(const DataSetPlan& plan, uint32_t round);

// What each file of the plan holds now, on both sides once they agree.
class SyncedState {
 public:
  struct Version {
    uint64_t seed = 0;
    std::chrono::sys_seconds time{};
  };

  // Every file as the set was written.
  explicit SyncedState(const DataSetPlan& plan);

  const Version& version(size_t index) const { return versions_[index]; }
  // Gives the files of round `round`'s change their new versions: new
  // content, the last-write time kChangeStep later.
  void Change(const std::vector<size_t>& files, uint32_t round);

 private:
  std::vector<Version> versions_;
};

// Rewrites `files` below `root` as `state` has them. False with *error set
// when one could not be written.
bool WriteVersions(const DataSetPlan& plan, const SyncedState& state,
                   const std::vector<size_t>& files,
                   const std::filesystem::path& root, std::string* error);

// Whether the tree below `root` is exactly the plan in `state`: the same
// folders and files (nothing else: no link, no leftover temporary), each
// file of the planned size, last-write time (to the nanosecond) and
// bytes. Folder times are not compared: no contender keeps them. "" when
// it is, else the first differences found.
std::string CheckSyncedTree(const DataSetPlan& plan, const SyncedState& state,
                            const std::filesystem::path& root);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_SYNC_DATA_H_
