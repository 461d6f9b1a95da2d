// The summary that `strace -c` writes at the end of a traced run: one row
// per system call (time share, seconds, microseconds per call, calls,
// errors, name) and a "total" row.
#ifndef KORVEX_BENCH_STRACE_SUMMARY_H_
#define KORVEX_BENCH_STRACE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::bench {

struct SyscallRow {
  std::string name;
  uint64_t calls = 0;
  uint64_t errors = 0;
};

struct StraceSummary {
  std::vector<SyscallRow> rows;  // in the summary's order, without "total"
  uint64_t total_calls = 0;
  uint64_t total_errors = 0;
};

// Parses the summary. The total is the "total" row's when there is one,
// else the sum of the rows. False when the text holds no row of counts
// (strace failed, or wrote something else).
bool ParseStraceSummary(std::string_view text, StraceSummary* summary);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_STRACE_SUMMARY_H_
