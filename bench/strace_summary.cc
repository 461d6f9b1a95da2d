/*
 * Parses strace -c's table by splitting each line into blank-separated fields and keeping only
 * lines shaped like a row of counts, which the header and dashed rules fail. Rows other than
 * "total" are kept and summed, so a summary cut off before its total still yields one.
 */
#include "bench/strace_summary.h"

#include <charconv>

namespace korvex::bench {
namespace {

// Runs of spaces and tabs separate fields; leading and trailing blanks yield no empty field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// True only when the whole text is an unsigned number that fits; "12x" and "" fail.
bool Count(std::string_view text, uint64_t* value) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Digits and dots with at least one digit, so the dashed rule "------" fails.
bool Decimal(std::string_view text) {
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.') {
      return false;
    }
  }
  return digit;
}

}  // namespace

bool ParseStraceSummary(std::string_view text, StraceSummary* summary) {
  *summary = StraceSummary();
  bool have_total = false;
  uint64_t sum_calls = 0;
  uint64_t sum_errors = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A row: time share, seconds, usecs/call, calls, [errors,] name; the
    // errors column is blank for a call that never failed.
    std::vector<std::string_view> fields = Fields(line);
    // Five fields when the errors column is blank; those errors stay 0.
    if (fields.size() != 5 && fields.size() != 6) continue;
    if (!Decimal(fields[0]) || !Decimal(fields[1]) || !Decimal(fields[2])) {
      continue;
    }
    SyscallRow row;
    row.name = std::string(fields.back());
    if (!Count(fields[3], &row.calls)) continue;
    if (fields.size() == 6 && !Count(fields[4], &row.errors)) continue;
    if (row.name == "total") {
      have_total = true;
      summary->total_calls = row.calls;
      summary->total_errors = row.errors;
      continue;
    }
    sum_calls += row.calls;
    sum_errors += row.errors;
    summary->rows.push_back(std::move(row));
  }
  if (!have_total) {
    summary->total_calls = sum_calls;
    summary->total_errors = sum_errors;
  }
  return have_total || !summary->rows.empty();
}

}  // namespace korvex::bench
