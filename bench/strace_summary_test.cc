/*
 * Checks ParseStraceSummary against a summary captured from a traced rsync run and against text
 * that must not count as one. The first test takes every row, reads the total row's counts and a
 * blank errors column as zero, and requires the rows to add up to the total. The second test walks
 * cases where no line has the shape of a row, plus one where the rows lack a total.
 */
#include "bench/strace_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::bench {
namespace {

// The summary of `strace -c -f -o FILE rsync -a SRC/ DST/` (strace 6.1),
// as it wrote it.
constexpr char kRsyncSample[] =
    R"(% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 51.13    0.004008         400        10         5 wait4
  9.29    0.000728         364         2           clone
  4.41    0.000346           7        49        11 openat
  4.21    0.000330           6        55           read
  4.15    0.000325           6        48         5 newfstatat
  3.74    0.000293          41         7           munmap
  3.48    0.000273          27        10           mprotect
  3.11    0.000244           6        40         1 poll
  2.14    0.000168           3        50           close
  1.86    0.000146           5        27           futex
  1.80    0.000141           5        27           fcntl
  1.59    0.000125           2        49           mmap
  1.52    0.000119           4        27           write
  0.92    0.000072          14         5         2 clock_nanosleep
  0.82    0.000064          64         1           getrandom
  0.78    0.000061           4        13           rt_sigaction
  0.60    0.000047           5         9           brk
  0.60    0.000047          11         4           socket
  0.55    0.000043          10         4         4 connect
  0.51    0.000040          13         3           socketpair
  0.50    0.000039          19         2           getdents64
  0.42    0.000033          16         2           prlimit64
  0.40    0.000031          31         1           chdir
  0.33    0.000026          13         2           lseek
  0.29    0.000023          11         2           umask
  0.28    0.000022          22         1           getcwd
  0.28    0.000022          11         2           geteuid
  0.13    0.000010          10         1           kill
  0.06    0.000005           1         3         3 rt_sigreturn
  0.05    0.000004           4         1           rt_sigprocmask
  0.05    0.000004           4         1           getegid
  0.00    0.000000           0         2           pread64
  0.00    0.000000           0         1         1 access
  0.00    0.000000           0         2           dup2
  0.00    0.000000           0         1           getpid
  0.00    0.000000           0         1           execve
  0.00    0.000000           0         1           fchdir
  0.00    0.000000           0         1           mkdir
  0.00    0.000000           0         6           fchmod
  0.00    0.000000           0         1           arch_prctl
  0.00    0.000000           0         1           set_tid_address
  0.00    0.000000           0         3           renameat
  0.00    0.000000           0         3           set_robust_list
  0.00    0.000000           0         3           utimensat
  0.00    0.000000           0         1           rseq
------ ----------- ----------- --------- --------- ----------------
100.00    0.007839          16       485        32 total
)";

TEST(StraceSummaryTest, ReadsEveryRowAndTheTotalOfACapturedSummary) {
  StraceSummary summary;
  // ASSERT stops the test here, since the checks below read rows that a failed parse would not
  // have produced.
  ASSERT_TRUE(ParseStraceSummary(kRsyncSample, &summary));
  // Taken from the closing total row: 485 calls and 32 errors.
  EXPECT_EQ(summary.total_calls, 485u);
  EXPECT_EQ(summary.total_errors, 32u);
  ASSERT_FALSE(summary.rows.empty());
  // The table's first row, wait4 with 10 calls and 5 errors, shows that the rows keep the
  // summary's order.
  EXPECT_EQ(summary.rows.front().name, "wait4");
  EXPECT_EQ(summary.rows.front().calls, 10u);
  EXPECT_EQ(summary.rows.front().errors, 5u);
  uint64_t calls = 0;
  bool read_seen = false;
  for (const SyscallRow& row : summary.rows) {
    // The total row goes into the totals and never into rows.
    EXPECT_NE(row.name, "total");
    calls += row.calls;
    if (row.name == "read") {
      read_seen = true;
      EXPECT_EQ(row.calls, 55u);
      EXPECT_EQ(row.errors, 0u);  // a blank column
    }
  }
  EXPECT_TRUE(read_seen);
  // Holds only because the captured rows add up to the total row's 485; the parser itself does not
  // compare them.
  EXPECT_EQ(calls, summary.total_calls);
}

TEST(StraceSummaryTest, OtherTextIsNoSummary) {
  // "header only" fails because the header has seven fields and the dashed rule's fields are not
  // decimal; "a count that is no number" drops its only row at the calls column, so nothing is
  // left; with no total row, "rows cut off" sums its rows, 2 and 4, to 6.
  const struct {
    const char* what;
    const char* text;
    bool parsed;
    uint64_t total_calls;
  } cases[] = {
      {"empty", "", false, 0},
      {"strace's own error",
       "strace: Can't stat 'nothere': No such file or directory\n", false, 0},
      {"header only",
       "% time     seconds  usecs/call     calls    errors syscall\n"
       "------ ----------- ----------- --------- --------- ---------\n",
       false, 0},
      {"rows cut off before the total",
       " 60.00    0.000006           3         2           read\n"
       " 40.00    0.000004           1         4         1 openat\n",
       true, 6},
      {"a count that is no number",
       " 60.00    0.000006           3         x           read\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh summary for each case, though the parser resets it anyway.
    StraceSummary summary;
    // Each case also checks the total, which the parser clears before reading, so a false return
    // gives 0.
    EXPECT_EQ(ParseStraceSummary(c.text, &summary), c.parsed);
    EXPECT_EQ(summary.total_calls, c.total_calls);
  }
}

}  // namespace
}  // namespace korvex::bench
