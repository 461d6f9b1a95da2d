/*
 * Reads and writes the per-root walk counts as tab-separated lines on top of SettingsTextFile. The
 * overrides MayRead, Parse and WriteLines hook into that base. Store replaces counts_ and then
 * rewrites the whole file from it. ParseWalkCounts works on text alone and is the parser that
 * Parse uses.
 */
#include "backup_service/walk_counts_file.h"

#include <utility>

#include "backup_service/settings_text.h"

namespace korvex {
namespace {

// Far more roots than any backup set holds: a bound on what a damaged file
// can make the service keep.
constexpr size_t kMostRoots = 4096;
// The file is a few lines per root.
constexpr uint32_t kMostBytes = 4 * 1024 * 1024;

bool TakeCount(std::wstring_view text, uint64_t* value) {
  // At most 19 digits keeps the value below 10^19, which is under the uint64_t limit of about
  // 1.8·10^19, so the multiply never wraps. A 20-digit count such as 99999999999999999999 is
  // refused.
  if (text.empty() || text.size() > 19) return false;
  uint64_t number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + static_cast<uint64_t>(c - L'0');
  }
  *value = number;
  return true;
}

}  // namespace

std::map<std::wstring, WalkCount> ParseWalkCounts(std::wstring_view text) {
  std::map<std::wstring, WalkCount> counts;
  text = TextBeforeZero(text);
  // Parsing stops once kMostRoots distinct keys are held, and later lines go unread. A repeated
  // key does not grow the map, so it does not bring the stop nearer.
  while (!text.empty() && counts.size() < kMostRoots) {
    size_t end = text.find(L'\n');
    std::wstring_view line =
        text.substr(0, end == std::wstring_view::npos ? text.size() : end);
    text.remove_prefix(end == std::wstring_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    // A byte-order mark is dropped at the start of any line, not only the first one.
    if (!line.empty() && line.front() == 0xFEFF) line.remove_prefix(1);
    const size_t first = line.find(L'\t');
    if (first == std::wstring_view::npos) continue;
    const size_t second = line.find(L'\t', first + 1);
    if (second == std::wstring_view::npos) continue;
    WalkCount count;
    if (!TakeCount(line.substr(0, first), &count.files) ||
        !TakeCount(line.substr(first + 1, second - first - 1), &count.bytes)) {
      continue;
    }
    const std::wstring_view key = line.substr(second + 1);
    // The key must itself hold a tab between source and destination, so a three-field line such as
    // "6\t60\tZ:\\x" is skipped. A repeated key keeps the count from its last line.
    if (key.find(L'\t') == std::wstring_view::npos) continue;
    counts[std::wstring(key)] = count;
  }
  return counts;
}

WalkCountsFile::WalkCountsFile(FileSystem& files, std::wstring data_folder)
    : SettingsTextFile(files, std::move(data_folder)) {
  SetDefaultPath();
}

bool WalkCountsFile::SetDefaultPath() {
  ResolvePath(kWalkCountsFileName);
  return true;
}

// A file larger than kMostBytes is not taken in.
bool WalkCountsFile::MayRead() { return size() <= kMostBytes; }

bool WalkCountsFile::Parse() {
  counts_ = ParseWalkCounts(text());
  return true;
}

bool WalkCountsFile::Store(std::map<std::wstring, WalkCount> counts) {
  counts_ = std::move(counts);
  // kCreateAlways replaces any existing file, so the file holds only the new counts.
  return Write(CreateDisposition::kCreateAlways, false);
}

bool WalkCountsFile::WriteLines(File& file) {
  for (const auto& [key, count] : counts_) {
    if (!WriteLine(file, std::to_wstring(count.files) + L"\t" +
                             std::to_wstring(count.bytes) + L"\t" + key)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex
