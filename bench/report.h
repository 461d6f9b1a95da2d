// The benchmark's printed results: a table per data set (median, runs,
// throughput, peak memory and the ratio engine/peer of each contender in
// each phase), the engine's peak memory by number of files, and the
// targets with whether each was met.
#ifndef KORVEX_BENCH_REPORT_H_
#define KORVEX_BENCH_REPORT_H_

#include <string>
#include <vector>

#include "bench/bench_results.h"

namespace korvex::bench {

std::string FormatSetReport(const SetResults& set);
std::string FormatMemoryReport(const std::vector<MemoryPoint>& memory);
std::string FormatTargets(const BenchResults& results);

// Growth of the peak memory from the fewest to the most files that still
// counts as not growing with the number of files.
inline constexpr double kFlatMemoryGrowth = 1.10;
// Share of cp's throughput that the engine should reach on large files.
inline constexpr double kLargeFileThroughputShare = 0.95;

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_REPORT_H_
