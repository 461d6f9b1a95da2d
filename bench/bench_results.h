// What a benchmark run measured: per data set, phase and contender the
// times of the runs that succeeded, the largest peak memory among them and
// what went wrong; the engine's peak memory at two numbers of files.
#ifndef KORVEX_BENCH_BENCH_RESULTS_H_
#define KORVEX_BENCH_BENCH_RESULTS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/contenders.h"
#include "bench/data_set_plan.h"

namespace korvex::bench {

struct RunCell {
  size_t attempts = 0;
  std::vector<double> seconds;  // of the runs that succeeded
  // The same runs with the flush of what each left unwritten (a sync
  // right after it): what it takes until the copies are on the disk.
  std::vector<double> durable_seconds;
  uint64_t peak_bytes = 0;  // the largest of those runs
  std::vector<std::string> problems;
};

struct SetResults {
  DataSetSpec spec;
  size_t file_count = 0;
  uint64_t total_bytes = 0;
  size_t changed_files = 0;        // by each change
  std::vector<std::string> tools;  // in report order, the engine first

  RunCell& Cell(Phase phase, const std::string& tool) {
    return cells[{phase, tool}];
  }
  const RunCell* Find(Phase phase, const std::string& tool) const {
    auto found = cells.find({phase, tool});
    return found == cells.end() ? nullptr : &found->second;
  }

  std::map<std::pair<Phase, std::string>, RunCell> cells;
};

struct MemoryPoint {
  size_t files = 0;
  uint64_t peak_bytes = 0;  // 0: not measured
  std::vector<std::string> problems;
};

struct BenchResults {
  std::vector<SetResults> sets;
  // The engine's peak memory, by ascending number of files.
  std::vector<MemoryPoint> memory;

  const SetResults* FindSet(const std::string& name) const {
    for (const SetResults& set : sets) {
      if (set.spec.name == name) return &set;
    }
    return nullptr;
  }
};

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_BENCH_RESULTS_H_
