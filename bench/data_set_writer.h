// Writes a planned data set (data_set_plan.h) into a folder of the host,
// and rewrites the files of a change. Content is incompressible bytes from
// each file's seed, so that no file system can store it cheaply; every
// file gets a fixed last-write time in the past, and a changed file a
// later one, the same on every run.
#ifndef KORVEX_BENCH_DATA_SET_WRITER_H_
#define KORVEX_BENCH_DATA_SET_WRITER_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/data_set_plan.h"

namespace korvex::bench {

// Fills `bytes` with the content that grows from `seed`.
void FillContent(uint64_t seed, std::span<uint8_t> bytes);

// A file's content is written, and read back to check it, in chunks of
// this size, each filled from the next number of the file's generator.
inline constexpr size_t kContentChunk = size_t{1} << 20;

// The content of a file whose seed is `seed`, a chunk at a time.
class FileContent {
 public:
  explicit FileContent(uint64_t seed) : random_(seed) {}
  // Fills the next chunk (kContentChunk bytes, less at the file's end).
  void Next(std::span<uint8_t> chunk) { FillContent(random_.Next(), chunk); }

 private:
  SeededRandom random_;
};

// The last-write time of every file of a freshly written set.
std::chrono::sys_seconds DataSetBaseTime();

// Writes the file `path` (created or truncated): `size` bytes of the
// content of `seed`, last written at `time`.
bool WriteContentFile(const std::filesystem::path& path, uint64_t size,
                      uint64_t seed, std::chrono::sys_seconds time,
                      std::string* error);

// Makes `root` hold exactly the plan: an existing folder there is removed
// first. False with *error set when something could not be written.
bool WriteDataSet(const DataSetPlan& plan, const std::filesystem::path& root,
                  std::string* error);

// Rewrites the given files (indices into plan.files) with new content of
// the same size, as the change numbered `change` (1, 2, ...), and moves
// their last-write time on by an hour per change.
bool ApplyChange(const DataSetPlan& plan, const std::filesystem::path& root,
                 const std::vector<size_t>& files, uint32_t change,
                 std::string* error);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_DATA_SET_WRITER_H_
