// What the two-way sync benchmark measured, and how it is printed: a table
// of the phases (median, runs, the time with the flush after the run, the
// ratio KorSync/peer of both), KorSync's peak memory by number of files,
// and the targets with whether each was met.
#ifndef KORVEX_BENCH_SYNC_REPORT_H_
#define KORVEX_BENCH_SYNC_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_results.h"
#include "bench/data_set_plan.h"
#include "bench/sync_contenders.h"

namespace korvex::bench {

struct SyncResults {
  DataSetSpec spec;
  size_t file_count = 0;
  uint64_t total_bytes = 0;
  // Files a round rewrites on each side.
  size_t changed_per_side = 0;
  std::vector<std::string> tools;  // in report order, korsync first

  RunCell& Cell(SyncPhase phase, const std::string& tool) {
    return cells[{phase, tool}];
  }
  const RunCell* Find(SyncPhase phase, const std::string& tool) const {
    auto found = cells.find({phase, tool});
    return found == cells.end() ? nullptr : &found->second;
  }

  std::map<std::pair<SyncPhase, std::string>, RunCell> cells;
  // KorSync's peak memory in a changed pass, by ascending number of files.
  std::vector<MemoryPoint> memory;
};

// The passes KorSync should take no more time for than unison (the ratio
// KorSync/unison at most this), and what it aims at.
inline constexpr double kSyncTargetRatio = 1.0;
inline constexpr double kSyncAimRatio = 0.5;

std::string FormatSyncReport(const SyncResults& results);
std::string FormatSyncMemory(const std::vector<MemoryPoint>& memory);
std::string FormatSyncTargets(const SyncResults& results);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_SYNC_REPORT_H_
