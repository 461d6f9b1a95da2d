// Writes a planned data set (data_set_plan.h) into a folder of the host,
// and rewrites the files of a change. Content is incompressible bytes from
// each file's seed, so that no file system can store it cheaply; every
// file gets a fixed last-write time in the past, and a changed file a
// later one, the same on every run.
#ifndef KORVEX_BENCH_DATA_SET_WRITER_H_
#define KORVEX_BENCH_DATA_SET_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/data_set_plan.h"

namespace korvex::bench {

// Fills `bytes` with the content that grows from `seed`.
void FillContent(uint64_t seed, std::span<uint8_t> bytes);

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
