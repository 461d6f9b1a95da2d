/*
 * Table test of CountTracedCalls over a plain trace, an unnamed call, an interrupted call and text
 * holding no call.
 */
#include "bench/strace_count.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

TEST(StraceCountTest, CountsEveryCallOnceAndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    bool found;
    uint64_t calls;
  };
  // In the first case the exit line is dropped, leaving 3. In the third the interrupted read
  // counts once, at its unfinished line, and with the write makes 2. The syscall_ name passes the
  // name check like any other.
  const Case cases[] = {
      {"one process",
       "execve(\"/bin/true\", [\"true\"], 0x7ffd /* 20 vars */) = 0\n"
       "brk(NULL)                               = 0x55d1\n"
       "exit_group(0)                           = ?\n"
       "+++ exited with 0 +++\n",
       true, 3},
      {"a call strace has no name for",
       "1234  syscall_0x1d0(0x3, 0x55b8, 0x100, 0x55b8, 0x7fff, 0x10) = -1 "
       "ENODATA (No data available)\n"
       "1234  statx(3, \"f\", AT_SYMLINK_NOFOLLOW, STATX_ALL, {}) = 0\n",
       true, 2},
      {"a call interrupted by another process",
       "100   read(3,  <unfinished ...>\n"
       "101   write(1, \"x\", 1)          = 1\n"
       "100   <... read resumed>\"y\", 1) = 1\n"
       "101   --- SIGCHLD {si_signo=SIGCHLD} ---\n"
       "100   +++ exited with 0 +++\n",
       true, 2},
      {"strace's own error",
       "strace: Can't stat 'nothere': No such file or directory\n", false, 0},
      {"nothing", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting at 99 shows that the count is written even when nothing is found.
    uint64_t calls = 99;
    EXPECT_EQ(CountTracedCalls(c.text, &calls), c.found);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace korvex::bench
