// The live-sync benchmark (korvex-bench --live): KorSync watching its PC
// folder against lsyncd, each on its own copy of the same PC folder with
// an observer on its target that counts the files put in place. The
// folders of every round's burst, the file of the single changes and the
// saved files are there before the start, so every folder is watched when
// the measured changes come. Each round, in a rotated order: a burst of
// new files, single changes, and saves through a temporary; every copy
// is checked. Then the time from start to watching over two large trees.
#ifndef KORVEX_BENCH_LIVE_BENCH_RUN_H_
#define KORVEX_BENCH_LIVE_BENCH_RUN_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/data_set_plan.h"
#include "bench/live_contenders.h"
#include "bench/live_report.h"
#include "bench/placement_observer.h"
#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

class LiveBenchRun {
 public:
  // `bin_folder`: the host folder of KorSync and its helpers. Results go
  // to `out`, progress to `log`.
  LiveBenchRun(BenchOptions options, std::filesystem::path bin_folder,
               Processes& processes, std::ostream& out, std::ostream& log);
  ~LiveBenchRun();

  // The exit code: 0 when every run succeeded and was right, 1 otherwise.
  int Run();

 private:
  struct Runner {
    std::unique_ptr<LiveContender> contender;
    std::unique_ptr<PlacementObserver> observer{};
    LiveToolResults* results = nullptr;
  };

  std::unique_ptr<LiveContender> NewContender(const std::string& tool,
                                              const std::string& folder,
                                              uint32_t max_delays);
  void FindContenders(uint32_t max_delays);
  // Writes what every round needs before the start, starts each contender
  // and its observer.
  bool StartAll(const DataSetPlan& burst);
  // Waits until it watches (*seconds from now) and has settled
  // (*settled_seconds).
  bool WaitWatching(LiveContender& contender, double* seconds,
                    double* settled_seconds);
  void Burst(Runner& runner, const DataSetPlan& plan, int round);
  void SingleChange(Runner& runner, int change);
  void Saves(Runner& runner, int round);
  // Waits (polling the observer) until `done`, at most `timeout_s`.
  bool WaitFor(Runner& runner, const std::function<bool()>& done,
               double timeout_s);
  // Waits the quiet time and a little more, so that a second copy of
  // anything would have come, and until the program has no child running.
  void Settle(Runner& runner);
  void MeasureWatchSetup(const std::string& tree, const DataSetSpec& spec);
  void Problem(Runner& runner, const std::string& text);
  void Problem(const std::string& text);

  BenchOptions options_;
  std::filesystem::path bin_folder_;
  Processes& processes_;
  std::ostream& out_;
  std::ostream& log_;
  WorkFolder work_;
  std::vector<Runner> runners_;
  bool failed_ = false;
  LiveResults results_;
};

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_LIVE_BENCH_RUN_H_
