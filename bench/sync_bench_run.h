// The two-way sync benchmark (korvex-bench --sync): makes the work folder,
// finds the contenders and gives each the same two sides, then runs
// rounds, each timing interleaved (in a rotated order) a first pass into
// an empty side B, a changed pass after a round of changes on both sides,
// and an unchanged pass; every result is checked against what both sides
// should hold. Then KorSync's peak memory in a changed pass at two sizes.
//
// As in the backup benchmark, every run starts warm and with nothing left
// to write (a sync before it), and the sync right after it is timed apart.
#ifndef KORVEX_BENCH_SYNC_BENCH_RUN_H_
#define KORVEX_BENCH_SYNC_BENCH_RUN_H_

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/sync_contenders.h"
#include "bench/sync_data.h"
#include "bench/sync_report.h"
#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

class SyncBenchRun {
 public:
  // `bin_folder`: the host folder of KorSync and its helpers. Results go
  // to `out`, progress to `log`.
  SyncBenchRun(BenchOptions options, std::filesystem::path bin_folder,
               Processes& processes, std::ostream& out, std::ostream& log);
  ~SyncBenchRun();

  // The exit code: 0 when every run succeeded and was right, 1 otherwise.
  int Run();

  const SyncResults& results() const { return results_; }

 private:
  void FindContenders();
  // Gives the contender's side A (and with `both`, side B) the set.
  bool Fill(SyncContender& contender, const DataSetPlan& plan, bool both);
  // Writes a round's changes into both sides of every contender.
  bool WriteChange(const DataSetPlan& plan, const RoundChange& change,
                   const SyncedState& state);
  // One timed, checked run; its result goes into `cell`.
  void RunOne(SyncContender& contender, const SyncExpectation& expected,
              const DataSetPlan& plan, const SyncedState& state, RunCell* cell);
  void RunRounds(const DataSetPlan& plan);
  // KorSync's peak memory in a changed pass over `files` files.
  MemoryPoint RunMemory(uint32_t files);
  void Problem(const std::string& text);

  BenchOptions options_;
  std::filesystem::path bin_folder_;
  Processes& processes_;
  std::ostream& out_;
  std::ostream& log_;
  WorkFolder work_;
  std::unique_ptr<DiskFlush> flush_;
  std::vector<std::unique_ptr<SyncContender>> contenders_;
  bool failed_ = false;
  SyncResults results_;
};

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_SYNC_BENCH_RUN_H_
