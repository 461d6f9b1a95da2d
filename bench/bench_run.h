// The benchmark run: makes the work folder, finds the contenders, writes
// each data set, runs every phase of every contender interleaved (each
// repetition in a rotated order), and prints each set's results as soon
// as it is done, then the engine's peak memory and the targets.
//
// Every timed run starts from the same state: the page cache holds the
// data (warm, for every contender alike; dropping it needs privileges
// that a benchmark should not ask for) and nothing waits to be written
// (a sync before each run), so no contender pays for what the one before
// it left unwritten. The sync right after a run is timed apart: the engine
// flushes its destination before it reports success, the peers leave
// their writes in the cache, so both times are shown.
#ifndef KORVEX_BENCH_BENCH_RUN_H_
#define KORVEX_BENCH_BENCH_RUN_H_

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_results.h"
#include "bench/contenders.h"
#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

class BenchRun {
 public:
  // Results go to `out`, progress and notes to `log`.
  BenchRun(BenchOptions options, Processes& processes, std::ostream& out,
           std::ostream& log);
  ~BenchRun();

  // The exit code: 0 when every run succeeded, 1 otherwise.
  int Run();

  const BenchResults& results() const { return results_; }

 private:
  bool MakeWorkFolder();
  void RemoveWorkFolder();
  void FindContenders();
  // Runs the contender's probe and names it; false (with a note) when it
  // is not there.
  bool Probe(const std::string& tool, Contender& contender);
  // Pushes everything written so far to the disk; how long that took, or
  // a negative time when it cannot be done.
  double Flush();
  bool WriteSet(const DataSetPlan& plan);
  void RunSet(const DataSetSpec& spec, bool keep_data);
  void RunMemory(const DataSetSpec& spec, bool data_written);
  // --syscalls: the engine's driver and rsync under strace on the small
  // set, a full run and an unchanged re-run each.
  void RunSyscalls();
  // One run of a phase under `strace -c -f`; its total number of calls, or
  // -1 (with a note) when it failed.
  int64_t TracedRun(Contender& contender, const DataSetPlan& plan,
                    const RunExpectation& expected);
  // One timed run of a contender; its result goes into `cell`.
  void RunOne(Contender& contender, const DataSetPlan& plan,
              const RunExpectation& expected, RunCell* cell);
  void RemoveSource(const DataSetPlan& plan);
  std::wstring DriverPath();
  std::wstring BinFolder();

  BenchOptions options_;
  Processes& processes_;
  std::ostream& out_;
  std::ostream& log_;
  WorkFolder work_;
  std::vector<std::unique_ptr<Contender>> contenders_;
  Contender* engine_ = nullptr;
  // The driver, whose report gives the engine's peak memory; the same
  // object as engine_ with --in-process.
  std::unique_ptr<Contender> driver_contender_;
  Contender* memory_engine_ = nullptr;
  std::unique_ptr<DiskFlush> flush_;
  uint32_t changes_ = 0;
  bool failed_ = false;
  BenchResults results_;
};

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_BENCH_RUN_H_
