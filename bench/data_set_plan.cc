/*
 * Turns a data set spec into a fixed plan of folders and files, and picks which files each
 * numbered change rewrites, using only SeededRandom so that a seed always yields the same tree.
 * PlanDataSet draws from one generator in a set order: the folder tree first, then for each small
 * file its folder, size and content seed, then the large files. Any change to that order or to the
 * number of draws changes every later value. ChooseChangedFiles seeds a generator of its own from
 * the set's seed and the change number, so each change is repeatable and independent of the plan's
 * draws.
 */
#include "bench/data_set_plan.h"

#include <algorithm>
#include <cstdio>

#include "bench/formatting.h"

namespace korvex::bench {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// Zero-pads the number to five digits: Numbered("d", 7, "") is "d00007", and numbers above 99999
// simply get more digits.
std::string Numbered(const char* prefix, uint64_t number, const char* suffix) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%05llu%s", prefix,
                static_cast<unsigned long long>(number), suffix);
  return text;
}

// Folders in creation order. The first max_depth folders form a chain, so
// the deepest level is always there; every later one hangs below the root
// or below a folder that still has room beneath it.
std::vector<std::string> PlanFolders(const DataSetSpec& spec,
                                     SeededRandom& random) {
  std::vector<std::string> folders;
  folders.reserve(spec.folders);
  // Parents that may take a child: "" is the root.
  std::vector<std::string> open_parents = {""};
  // With max_depth 3 the first three folders are d00000, d00000/d00001 and d00000/d00001/d00002;
  // the third is at depth 3 and is never offered as a parent.
  for (uint32_t i = 0; i < spec.folders; ++i) {
    std::string parent;
    if (i < spec.max_depth) {
      parent = folders.empty() ? "" : folders.back();
    } else {
      // Every later folder draws a parent from the root or from any folder still shallower than
      // max_depth.
      parent = open_parents[random.Below(open_parents.size())];
    }
    std::string name = Numbered("d", i, "");
    std::string path = parent.empty() ? name : parent + "/" + name;
    if (FolderDepth(path) < spec.max_depth) open_parents.push_back(path);
    folders.push_back(std::move(path));
  }
  return folders;
}

std::string InFolder(const std::vector<std::string>& folders,
                     SeededRandom& random, const std::string& name) {
  // With folders present a file always goes into one of them, never into the root.
  if (folders.empty()) return name;
  return folders[random.Below(folders.size())] + "/" + name;
}

// Draws `count` distinct indices from [first, first + size).
void Draw(size_t first, size_t size, size_t count, SeededRandom& random,
          std::vector<size_t>* chosen) {
  // A partial Fisher-Yates shuffle: each step swaps a random not-yet-chosen index into place.
  // Picks are appended to *chosen, which is not cleared, and count is capped at size, so an empty
  // range adds nothing.
  std::vector<size_t> pool(size);
  for (size_t i = 0; i < size; ++i) pool[i] = first + i;
  count = std::min(count, size);
  for (size_t i = 0; i < count; ++i) {
    size_t pick = i + random.Below(size - i);
    std::swap(pool[i], pool[pick]);
    chosen->push_back(pool[i]);
  }
}

// total * part / whole rounded half up, 0 when whole is 0; for total 1, part 0, whole 8: (0 + 8) /
// 16 is 0.
size_t RoundedShare(size_t total, size_t part, size_t whole) {
  return whole == 0 ? 0 : (total * part * 2 + whole) / (whole * 2);
}

}  // namespace

uint64_t SeededRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint64_t SeededRandom::Below(uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection keeps every value equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t value;
  do {
    value = Next();
  } while (value >= limit);
  return value % bound;
}

uint64_t SeededRandom::Between(uint64_t low, uint64_t high) {
  // A reversed or empty range gives low. The full range is handled apart because high - low + 1
  // would wrap to 0.
  if (high <= low) return low;
  if (high - low == UINT64_MAX) return Next();
  return low + Below(high - low + 1);
}

uint64_t MixSeed(uint64_t a, uint64_t b) {
  SeededRandom random(a ^ (b * 0xD6E8FEB86659FD93ULL));
  return random.Next();
}

uint32_t FolderDepth(const std::string& path) {
  if (path.empty()) return 0;
  // Counts one level per '/' plus one, so "d00000/d00001" has depth 2.
  return 1 + static_cast<uint32_t>(std::count(path.begin(), path.end(), '/'));
}

DataSetPlan PlanDataSet(const DataSetSpec& spec) {
  DataSetPlan plan;
  plan.spec = spec;
  SeededRandom random(spec.seed);
  plan.folders = PlanFolders(spec, random);
  plan.files.reserve(spec.small_files + spec.large_files);
  for (uint32_t i = 0; i < spec.small_files; ++i) {
    PlannedFile file;
    file.path = InFolder(plan.folders, random, Numbered("f", i, ".dat"));
    // The order of these draws is part of the plan: the folder first, then the size, then the
    // seed.
    file.size = random.Between(spec.small_min_bytes, spec.small_max_bytes);
    file.content_seed = random.Next();
    plan.total_bytes += file.size;
    plan.files.push_back(std::move(file));
  }
  for (uint32_t i = 0; i < spec.large_files; ++i) {
    PlannedFile file;
    // The large files of a set without small ones stay in its root.
    std::string name = Numbered("large", i, ".bin");
    // InFolder is not called here for a set without small files, so those large files take no
    // draws for a folder.
    file.path =
        spec.small_files == 0 ? name : InFolder(plan.folders, random, name);
    file.size = spec.large_bytes;
    file.content_seed = random.Next();
    file.large = true;
    plan.total_bytes += file.size;
    plan.files.push_back(std::move(file));
  }
  return plan;
}

std::vector<size_t> ChooseChangedFiles(const DataSetPlan& plan,
                                       uint32_t change) {
  const size_t small = plan.spec.small_files;
  const size_t large = plan.files.size() - small;
  const size_t all = plan.files.size();
  std::vector<size_t> chosen;
  if (all == 0) return chosen;
  // One file in a hundred, rounded half up and at least one: 252 files give 3, 8 files give 1.
  const size_t total = std::max<size_t>(1, (all + 50) / 100);
  size_t small_count = RoundedShare(total, small, all);
  // For the large set (8 large files, no small ones), the small share of 1 rounds to 0, so the one
  // change goes to a large file.
  size_t large_count = total - std::min(total, small_count);
  // When there are fewer large files than their share, the remainder moves to the small files.
  if (large_count > large) {
    small_count += large_count - large;
    large_count = large;
  }
  SeededRandom random(MixSeed(plan.spec.seed, change));
  Draw(0, small, small_count, random, &chosen);
  Draw(small, large, large_count, random, &chosen);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

BenchDataSets BenchmarkDataSets(bool quick) {
  BenchDataSets sets;
  if (!quick) {
    sets.small = {.name = "small",
                  .small_files = 20'000,
                  .small_min_bytes = 1 * kKiB,
                  .small_max_bytes = 16 * kKiB,
                  .folders = 400,
                  .max_depth = 5,
                  .seed = 0x5EED0001};
    sets.large = {.name = "large",
                  .large_files = 8,
                  .large_bytes = 128 * kMiB,
                  .seed = 0x5EED0002};
    sets.mixed = {.name = "mixed",
                  .small_files = 5'000,
                  .small_min_bytes = 1 * kKiB,
                  .small_max_bytes = 16 * kKiB,
                  .folders = 100,
                  .max_depth = 5,
                  .large_files = 4,
                  .large_bytes = 64 * kMiB,
                  .seed = 0x5EED0003};
  } else {
    sets.small = {.name = "small",
                  .small_files = 1'000,
                  .small_min_bytes = 1 * kKiB,
                  .small_max_bytes = 16 * kKiB,
                  .folders = 40,
                  .max_depth = 5,
                  .seed = 0x5EED0001};
    sets.large = {.name = "large",
                  .large_files = 2,
                  .large_bytes = 8 * kMiB,
                  .seed = 0x5EED0002};
    sets.mixed = {.name = "mixed",
                  .small_files = 250,
                  .small_min_bytes = 1 * kKiB,
                  .small_max_bytes = 16 * kKiB,
                  .folders = 10,
                  .max_depth = 5,
                  .large_files = 2,
                  .large_bytes = 4 * kMiB,
                  .seed = 0x5EED0003};
  }
  // The many set is the small set with five times its files and folders and a seed of its own:
  // 100,000 files in 2,000 folders in the full variant.
  sets.many = sets.small;
  sets.many.name = "many";
  sets.many.small_files *= 5;
  sets.many.folders *= 5;
  sets.many.seed = 0x5EED0004;
  return sets;
}

// The small-file part comes first and the folder phrase only when there are folders; a set with
// neither kind of file is described as "no files".
std::string DescribeDataSet(const DataSetSpec& spec) {
  std::string text;
  if (spec.small_files > 0) {
    text = FormatCount(spec.small_files) + " files of " +
           FormatBytes(spec.small_min_bytes) + " to " +
           FormatBytes(spec.small_max_bytes);
    if (spec.folders > 0) {
      text += " in " + FormatCount(spec.folders) + " folders up to " +
              std::to_string(spec.max_depth) + " levels deep";
    }
  }
  if (spec.large_files > 0) {
    if (!text.empty()) text += ", with ";
    text += FormatCount(spec.large_files) + " files of " +
            FormatBytes(spec.large_bytes);
  }
  return text.empty() ? "no files" : text;
}

}  // namespace korvex::bench
