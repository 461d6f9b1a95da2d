// The data sets of the backup benchmark, as plans: which folders and files
// a set holds, how large each file is and what seed its content grows
// from. A plan is a pure function of its spec, so every run of the
// benchmark, on every machine, backs up the same tree; the writer
// (data_set_writer.h) turns a plan into files.
#ifndef KORVEX_BENCH_DATA_SET_PLAN_H_
#define KORVEX_BENCH_DATA_SET_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::bench {

// A small, fast generator whose sequence is fixed by its seed on every
// platform (SplitMix64). The standard distributions are not: their
// results differ between libraries, so ranges are drawn with Below().
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number in [0, bound); 0 for a bound of 0.
  uint64_t Below(uint64_t bound);
  // A number in [low, high].
  uint64_t Between(uint64_t low, uint64_t high);

 private:
  uint64_t state_;
};

// Mixes two numbers into a seed (the content of a file after a change).
uint64_t MixSeed(uint64_t a, uint64_t b);

struct DataSetSpec {
  std::string name;  // the set's folder name: "small", "large", ...
  // Small files, spread over the folders.
  uint32_t small_files = 0;
  uint64_t small_min_bytes = 0;
  uint64_t small_max_bytes = 0;
  // Folders below the set's root, at most max_depth levels deep; with
  // none, every file lies in the root.
  uint32_t folders = 0;
  uint32_t max_depth = 0;
  // Large files of one size each, in the root or in a folder.
  uint32_t large_files = 0;
  uint64_t large_bytes = 0;
  uint64_t seed = 1;
};

struct PlannedFile {
  std::string path;  // relative to the set's root, '/' between names
  uint64_t size = 0;
  uint64_t content_seed = 0;
  bool large = false;
};

struct DataSetPlan {
  DataSetSpec spec;
  // Relative paths, each after its parent.
  std::vector<std::string> folders;
  std::vector<PlannedFile> files;
  uint64_t total_bytes = 0;
};

DataSetPlan PlanDataSet(const DataSetSpec& spec);

// The depth of a relative folder path: "d001" is 1, "d001/d002" is 2.
uint32_t FolderDepth(const std::string& path);

// The files that the change numbered `change` (1, 2, ...) rewrites: one in
// a hundred of the set's files, at least one, drawn from the small and the
// large files in proportion to their numbers, so that each change of a
// set costs about the same. Indices into plan.files, ascending; each
// change draws its own.
std::vector<size_t> ChooseChangedFiles(const DataSetPlan& plan,
                                       uint32_t change);

// The sets of one benchmark run. `quick` gives a small variant that runs
// in seconds.
struct BenchDataSets {
  DataSetSpec small;  // many small files in a folder tree
  DataSetSpec large;  // a few large files
  DataSetSpec mixed;  // small files and a few large ones
  // For the engine's peak memory: the small set, and one with five times
  // its files and folders.
  DataSetSpec many;
};
BenchDataSets BenchmarkDataSets(bool quick);

// "20,000 files of 1-16 KiB in 400 folders, 5 levels deep".
std::string DescribeDataSet(const DataSetSpec& spec);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_DATA_SET_PLAN_H_
