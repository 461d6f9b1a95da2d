/*
 * Writes a planned data set to disk and later rewrites the files a change selects, giving each
 * file content drawn from its seed and a fixed write time. WriteDataSet clears the set's root,
 * creates the plan's folders in order and writes every file stamped with the base time.
 * ApplyChange rewrites the chosen files at their old size with a content seed mixed with the
 * change number, and stamps them one hour later per change number, so change 2 gets the base time
 * plus two hours. WriteFile sets the time only after the stream is closed, so that the write
 * itself does not update it.
 */
#include "bench/data_set_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// Every file of a fresh set was last written at 2021-01-01 00:00:00 UTC.
constexpr std::chrono::sys_seconds kBaseTime{std::chrono::seconds(1609459200)};

// `buffer` must hold at least min(size, kContentChunk) bytes; it is passed in so that one buffer
// serves every file of a set. A size of 0 writes an empty file that still gets its time.
bool WriteFile(const fs::path& path, uint64_t size, uint64_t seed,
               std::chrono::sys_seconds time, std::vector<uint8_t>& buffer,
               std::string* error) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = "cannot create " + path.string();
      return false;
    }
    // One generator for the whole file, so chunks do not repeat.
    FileContent content(seed);
    uint64_t left = size;
    while (left > 0) {
      const size_t part =
          static_cast<size_t>(std::min<uint64_t>(left, kContentChunk));
      content.Next(std::span<uint8_t>(buffer.data(), part));
      out.write(reinterpret_cast<const char*>(buffer.data()),
                static_cast<std::streamsize>(part));
      left -= part;
    }
    // Closing before checking catches a failed final flush; closing before last_write_time keeps a
    // later flush from overwriting the time set below.
    out.close();
    if (!out) {
      *error = "cannot write " + path.string();
      return false;
    }
  }
  std::error_code code;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(time), code);
  if (code) {
    *error = "cannot set the time of " + path.string() + ": " + code.message();
    return false;
  }
  return true;
}

}  // namespace

std::chrono::sys_seconds DataSetBaseTime() { return kBaseTime; }

bool WriteContentFile(const fs::path& path, uint64_t size, uint64_t seed,
                      std::chrono::sys_seconds time, std::string* error) {
  // The buffer is only as large as one chunk or the file, whichever is smaller.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<uint64_t>(size, kContentChunk)));
  return WriteFile(path, size, seed, time, buffer, error);
}

// Each eight bytes come from one Next(); a tail shorter than eight takes the first bytes of the
// last word's in-memory form.
void FillContent(uint64_t seed, std::span<uint8_t> bytes) {
  SeededRandom random(seed);
  size_t at = 0;
  while (at < bytes.size()) {
    const uint64_t word = random.Next();
    const size_t part = std::min(sizeof word, bytes.size() - at);
    std::memcpy(bytes.data() + at, &word, part);
    at += part;
  }
}

bool WriteDataSet(const DataSetPlan& plan, const fs::path& root,
                  std::string* error) {
  std::error_code code;
  // The root is removed first, so nothing from an earlier set or change survives.
  fs::remove_all(root, code);
  if (code) {
    *error = "cannot remove " + root.string() + ": " + code.message();
    return false;
  }
  fs::create_directories(root, code);
  if (code) {
    *error = "cannot create " + root.string() + ": " + code.message();
    return false;
  }
  // Plan folders come after their parents, so the non-recursive create_directory is enough; a
  // folder that already exists makes it return false, which is treated as an error.
  for (const std::string& folder : plan.folders) {
    if (!fs::create_directory(root / folder, code) || code) {
      *error = "cannot create " + (root / folder).string();
      return false;
    }
  }
  std::vector<uint8_t> buffer(kContentChunk);
  for (const PlannedFile& file : plan.files) {
    if (!WriteFile(root / file.path, file.size, file.content_seed, kBaseTime,
                   buffer, error)) {
      return false;
    }
  }
  return true;
}

bool ApplyChange(const DataSetPlan& plan, const fs::path& root,
                 const std::vector<size_t>& files, uint32_t change,
                 std::string* error) {
  std::vector<uint8_t> buffer(kContentChunk);
  // Change 1 stamps its files at the base time plus one hour, so every changed file is newer than
  // the fresh set and each change newer than the one before.
  const std::chrono::sys_seconds time = kBaseTime + std::chrono::hours(change);
  for (size_t index : files) {
    // A bad index stops at once; files earlier in the list have already been rewritten.
    if (index >= plan.files.size()) {
      *error = "no such file in the plan";
      return false;
    }
    const PlannedFile& file = plan.files[index];
    if (!WriteFile(root / file.path, file.size,
                   MixSeed(file.content_seed, change), time, buffer, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex::bench
