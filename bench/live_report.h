// What the live-sync benchmark measured, and how it is printed: per
// contender the burst (copies per file, time after the quiet time, CPU
// time, peak memory), the single change's latency, the saves' copies per
// file and the time to start watching; the ratios KorSync/lsyncd and the
// targets with whether each was met.
#ifndef KORVEX_BENCH_LIVE_REPORT_H_
#define KORVEX_BENCH_LIVE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvex::bench {

// The time from start to watching over one tree.
struct WatchSetup {
  std::string tree;                         // "20,000 files in 400 folders"
  std::map<std::string, double> seconds{};  // by contender
  // Until what it does once on watching is done, where that comes later.
  std::map<std::string, double> settled_seconds{};
};

struct LiveToolResults {
  // One per round.
  std::vector<double> burst_seconds;  // after the quiet time
  std::vector<double> burst_cpu_seconds;
  std::vector<double> burst_copies;    // copies per file
  int burst_most_copies = 0;           // of any one file
  std::vector<double> single_seconds;  // one per change
  std::vector<double> saves_copies;    // copies per file, one per round
  uint64_t peak_bytes = 0;             // 0: not measured
  std::vector<std::string> problems;
};

struct LiveResults {
  size_t burst_files = 0;
  size_t burst_folders = 0;
  size_t saves_files = 0;
  double quiet_seconds = 0;
  std::vector<std::string> tools;  // in report order, korsync first
  std::map<std::string, LiveToolResults> by_tool;
  std::vector<WatchSetup> watch_setups;
};

std::string FormatLiveReport(const LiveResults& results);
// "start to watching, <tree>: korsync 1.2 s lsyncd 2.5 s (...)".
std::string FormatWatchSetup(const WatchSetup& setup);
std::string FormatLiveTargets(const LiveResults& results);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_LIVE_REPORT_H_
