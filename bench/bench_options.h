// The command line of korvex-bench.
#ifndef KORVEX_BENCH_BENCH_OPTIONS_H_
#define KORVEX_BENCH_BENCH_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::bench {

inline constexpr const char* kAllSets[] = {"small", "large", "mixed", "memory"};
inline constexpr const char* kAllTools[] = {"engine", "rsync", "cp", "unison"};
// The contenders of the two-way sync scenario (--sync).
inline constexpr const char* kAllSyncTools[] = {"korsync", "unison", "rsync"};
// The contenders of the live-sync scenario (--live).
inline constexpr const char* kAllLiveTools[] = {"korsync", "lsyncd"};

struct BenchOptions {
  bool help = false;
  bool quick = false;
  int repetitions = 5;
  // Instead of the backup sets: the two-way sync scenario, KorSync against
  // unison and rsync run both ways.
  bool sync = false;
  // Instead of the backup sets: the live-sync scenario, KorSync watching
  // its PC folder against lsyncd.
  bool live = false;
  // --sync: the number of files of the set (0: 20,000, or 1,000 with
  // --quick); KorSync's peak memory is measured at it and at five times
  // it, unless `sync_memory` is off.
  uint32_t files = 0;
  bool sync_memory = true;
  // Where the benchmark makes its own work folder; empty: the system's
  // temporary folder.
  std::string folder;
  // Leave the work folder (data sets, copies, outputs) behind.
  bool keep = false;
  // In the order of kAllSets and kAllTools (with --sync: kAllSyncTools,
  // with --live: kAllLiveTools),
  // whatever order they were given in.
  std::vector<std::string> sets{std::begin(kAllSets), std::end(kAllSets)};
  std::vector<std::string> tools{std::begin(kAllTools), std::end(kAllTools)};
  // The engine driver; empty: korvex-backup-driver beside this program.
  std::string driver;
  // Time the engine through its driver in a process of its own instead of
  // through the service and `korback backup --wait`.
  bool in_process = false;
  // Instead of timing: count the system calls per new and per unchanged
  // file of the engine's driver and of rsync, under strace -c -f.
  bool syscalls = false;
};

// Parses argv[1] on. False with *error set for an unknown option, a
// missing or bad value. --quick with --sync or --live and without --reps
// runs one round.
bool ParseBenchOptions(const std::vector<std::string>& arguments,
                       BenchOptions* options, std::string* error);

// The text of --help.
std::string BenchUsage();

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_BENCH_OPTIONS_H_
