// The start of a benchmark run that is the same for every kind of
// contender: whether its program is there, its set-up, and its line in the
// report.
#ifndef KORVEX_BENCH_CONTENDER_START_H_
#define KORVEX_BENCH_CONTENDER_START_H_

#include <filesystem>
#include <ostream>
#include <string>

#include "bench/child_run.h"
#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

// Probes `contender` and sets it up. False when it takes no part: a
// program that is not there gets a note on `out` (it is skipped), a failed
// set-up gets `problem`. Otherwise prints its line, with the first line of
// `version_file` for a peer.
template <typename Contender>
bool StartContender(Contender& contender, const std::string& tool,
                    const std::filesystem::path& version_file,
                    Processes& processes, std::ostream& out,
                    std::string* problem) {
  ChildResult probe = RunChild(processes, contender.Probe());
  if (!probe.succeeded()) {
    out << "note: " << tool << " is not there (" << probe.Failure()
        << "), skipped\n";
    return false;
  }
  std::string error;
  if (!contender.Setup(&error)) {
    *problem = tool + ": " + error;
    return false;
  }
  const std::string version =
      tool == "korsync" ? "" : FirstLine(ReadWholeFile(version_file));
  out << "contender " << tool << ": " << contender.description()
      << (version.empty() ? "" : "; " + version) << "\n";
  return true;
}

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_CONTENDER_START_H_
