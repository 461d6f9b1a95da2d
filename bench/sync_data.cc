/*
 * Supplies the data of the sync benchmark: the set's shape, the files each round changes on each
 * side, the record of each file's current version, and the check of a synced tree against that
 * record. A round's change takes side A's files from ChooseChangedFiles and then draws as many
 * other files for B from a seeded generator, so every run repeats it. SyncedState advances the
 * seed and time of the changed files, and WriteVersions writes those versions into a side.
 * CheckSyncedTree walks a replica and compares its folders, files, sizes, times and bytes,
 * regenerating the expected content in chunks from each seed.
 */
#include "bench/sync_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "bench/data_set_writer.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kKiB = 1024;
// With 20,000 files this gives 400 folders; with 30 files the division gives 0, and SyncDataSet
// lifts that to 1.
constexpr uint32_t kFilesPerFolder = 50;
// Mixed into the set's seed for the second side's draw, so that it never
// repeats the first side's.
constexpr uint64_t kSideBSalt = 0x51DEB;
// The differences a check reports, at most.
constexpr size_t kReportedDifferences = 5;

// Lets unique_ptr close the file on every return path of SameContent.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Whether the file holds exactly `size` bytes of the content of `seed`.
bool SameContent(const fs::path& path, uint64_t size, uint64_t seed,
                 std::vector<uint8_t>& expected, std::vector<uint8_t>& read) {
  // Both buffers are kContentChunk long and come from the caller, so a walk over thousands of
  // files allocates them once. A file one byte longer than a chunk takes two passes of the loop,
  // the second comparing a single byte; a short read or any mismatch returns false at once.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  FileContent content(seed);
  uint64_t left = size;
  while (left > 0) {
    const size_t part =
        static_cast<size_t>(std::min<uint64_t>(left, kContentChunk));
    content.Next(std::span<uint8_t>(expected.data(), part));
    if (std::fread(read.data(), 1, part, file.get()) != part ||
        std::memcmp(read.data(), expected.data(), part) != 0) {
      return false;
    }
    left -= part;
  }
  // Nothing after the planned end.
  return std::fgetc(file.get()) == EOF;
}

}  // namespace

// The folder count is files / 50, at least 1.
DataSetSpec SyncDataSet(uint32_t files) {
  return {.name = "sync",
          .small_files = files,
          .small_min_bytes = 1 * kKiB,
          .small_max_bytes = 16 * kKiB,
          .folders = std::max<uint32_t>(1, files / kFilesPerFolder),
          .max_depth = 5,
          .seed = 0x5EED0005};
}

RoundChange ChooseRoundChange(const DataSetPlan& plan, uint32_t round) {
  RoundChange change;
  change.side_a = ChooseChangedFiles(plan, round);
  // wanted = min(|A|, all - |A|). With 2 files, A takes 1 and B gets the other one; the min keeps
  // the draw loop from running forever when A takes more than half the set.
  const size_t all = plan.files.size();
  // The same number of other files, when the set has them.
  const size_t wanted =
      std::min(change.side_a.size(), all - change.side_a.size());
  // taken starts with A's picks, so B never repeats one, and insert().second rejects repeated
  // draws; the loop draws until B has enough new indices.
  std::unordered_set<size_t> taken(change.side_a.begin(), change.side_a.end());
  // Mixing in the round makes each round's draw differ while every run repeats it.
  SeededRandom random(MixSeed(plan.spec.seed ^ kSideBSalt, round));
  while (change.side_b.size() < wanted) {
    const size_t pick = static_cast<size_t>(random.Below(all));
    if (taken.insert(pick).second) change.side_b.push_back(pick);
  }
  // Sorted to match the ascending order of side_a.
  std::sort(change.side_b.begin(), change.side_b.end());
  return change;
}

SyncedState::SyncedState(const DataSetPlan& plan) {
  versions_.reserve(plan.files.size());
  for (const PlannedFile& file : plan.files) {
    // Every file starts at its planned content seed and the set's base time.
    versions_.push_back({file.content_seed, DataSetBaseTime()});
  }
}

void SyncedState::Change(const std::vector<size_t>& files, uint32_t round) {
  // Indices are not range-checked; callers pass those of ChooseRoundChange. A file changed in
  // rounds 1 and 2 ends up at base time + 10 s, with its seed mixed twice.
  for (size_t index : files) {
    Version& version = versions_[index];
    version.seed = MixSeed(version.seed, round);
    version.time += kChangeStep;
  }
}

bool WriteVersions(const DataSetPlan& plan, const SyncedState& state,
                   const std::vector<size_t>& files, const fs::path& root,
                   std::string* error) {
  // Stops at the first file that fails, leaving the files before it already rewritten.
  for (size_t index : files) {
    const SyncedState::Version& version = state.version(index);
    if (!WriteContentFile(root / plan.files[index].path, plan.files[index].size,
                          version.seed, version.time, error)) {
      return false;
    }
  }
  return true;
}

std::string CheckSyncedTree(const DataSetPlan& plan, const SyncedState& state,
                            const fs::path& root) {
  std::vector<std::string> differences;
  auto differ = [&differences](std::string text) {
    differences.push_back(std::move(text));
  };
  // Lookups from relative path to plan index, and the set of planned folders, for matching each
  // entry the walk finds.
  std::unordered_map<std::string, size_t> files;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    files.emplace(plan.files[i].path, i);
  }
  std::unordered_set<std::string> folders(plan.folders.begin(),
                                          plan.folders.end());
  std::vector<bool> seen(plan.files.size(), false);
  size_t folders_seen = 0;
  std::vector<uint8_t> expected(kContentChunk);
  std::vector<uint8_t> read(kContentChunk);

  std::error_code code;
  // The error_code overloads never throw. A read error ends the walk and is reported once after
  // the loop, while files not seen are still listed as missing.
  fs::recursive_directory_iterator it(root, code);
  if (code) return "cannot read " + root.string() + ": " + code.message();
  for (; it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (code) break;
    const fs::directory_entry& entry = *it;
    // generic_string gives "/" separators, so the keys match the plan's paths.
    const std::string path =
        entry.path().lexically_relative(root).generic_string();
    // symlink_status does not follow links, so a link standing for a planned file fails the
    // regular-file test and counts as unexpected.
    const fs::file_status status = entry.symlink_status(code);
    if (code) break;
    // Folders are only counted here; missing folders are reported afterwards as a single number.
    if (fs::is_directory(status)) {
      if (folders.count(path) != 0) {
        ++folders_seen;
      } else {
        differ("unexpected folder " + path);
      }
      continue;
    }
    auto found = files.find(path);
    if (!fs::is_regular_file(status) || found == files.end()) {
      differ("unexpected " + path);
      continue;
    }
    const size_t index = found->second;
    seen[index] = true;
    const PlannedFile& file = plan.files[index];
    const SyncedState::Version& version = state.version(index);
    // Size, then time, then bytes: each failed comparison moves on to the next entry, so a file is
    // reported at most once.
    const uint64_t size = entry.file_size(code);
    if (code || size != file.size) {
      differ(path + ": " + std::to_string(size) + " bytes, expected " +
             std::to_string(file.size));
      continue;
    }
    const fs::file_time_type written = entry.last_write_time(code);
    // The planned time in seconds is converted to the file clock and compared exactly. A file
    // written one second late reports "1000 ms off the expected time".
    const auto expected_time = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds>(version.time));
    if (code || written != expected_time) {
      const auto off = std::chrono::duration_cast<std::chrono::milliseconds>(
          written - expected_time);
      differ(path + ": last written " + std::to_string(off.count()) +
             " ms off the expected time");
      continue;
    }
    if (!SameContent(entry.path(), file.size, version.seed, expected, read)) {
      differ(path + ": other bytes than expected");
    }
  }
  if (code) differ("cannot read " + root.string() + ": " + code.message());
  for (size_t i = 0; i < plan.files.size(); ++i) {
    if (!seen[i]) differ("missing " + plan.files[i].path);
  }
  // For example, 400 planned folders with 398 seen reports "2 folders missing".
  if (folders_seen != folders.size()) {
    differ(std::to_string(folders.size() - folders_seen) + " folders missing");
  }
  if (differences.empty()) return "";
  // The total comes first, then at most the first five differences; seven differences give "7
  // differences: " followed by five of them joined with "; ".
  std::string text = std::to_string(differences.size()) +
                     (differences.size() == 1 ? " difference" : " differences");
  for (size_t i = 0; i < differences.size() && i < kReportedDifferences; ++i) {
    text += (i == 0 ? ": " : "; ") + differences[i];
  }
  return text;
}

}  // namespace korvex::bench
