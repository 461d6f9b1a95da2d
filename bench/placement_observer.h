// Counts the files put in place below a sync target: an inotifywait run
// on the whole target (started before the changes, so that every folder
// is watched) reports each name renamed into a folder and each file
// written and closed; a copy written elsewhere and renamed over its
// target, or written where it lies, counts once. Names are kept relative
// to the target, so the counts of a contender's temporaries stay apart
// from those of its files.
#ifndef KORVEX_BENCH_PLACEMENT_OBSERVER_H_
#define KORVEX_BENCH_PLACEMENT_OBSERVER_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/process.h"

namespace korvex::bench {

class PlacementObserver {
 public:
  // Its output goes to `output` and `errors`.
  PlacementObserver(Processes& processes, std::filesystem::path target,
                    std::filesystem::path output, std::filesystem::path errors);
  ~PlacementObserver();

  // The observer's version query, for finding out whether it is there.
  static ProgramStart Probe(const std::filesystem::path& output);

  // Starts it and waits until its watches are in place. False with
  // *error set.
  bool Start(std::string* error);
  // Reads what arrived since the last poll.
  void Poll();
  // How often `path` (relative, '/' between names) was put in place.
  int Placed(const std::string& path) const;
  // Every count so far.
  const std::map<std::string, int>& placed() const { return placed_; }
  void Stop();

 private:
  void Take(const std::string& line);

  Processes& processes_;
  std::filesystem::path target_;
  std::filesystem::path output_;
  std::filesystem::path errors_;
  std::unique_ptr<Process> process_;
  std::ifstream reader_;
  std::string partial_;
  std::map<std::string, int> placed_;
};

// One output line of the observer ("MOVED_TO /t/d/f"): the path relative
// to `target` of a name put in place, or "" for anything else.
std::string PlacedPath(const std::string& line, const std::string& target);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_PLACEMENT_OBSERVER_H_
