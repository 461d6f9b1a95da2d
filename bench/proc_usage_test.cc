/*
 * Checks the /proc parsers. ParseCpuSeconds adds the four time fields after the last ')' and
 * divides by 100 ticks per second: 150+25+300+20 = 495 ticks gives 4.95 s, and 1+2+3+4 = 10 gives
 * 0.10 s even with ") " inside the name. Too few fields, no ')' or a negative field give none.
 */
#include "bench/proc_usage.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

TEST(ProcUsageTest, CpuTimeCountsTheWaitedForChildren) {
  struct Case {
    std::string line;
    std::optional<double> seconds;
  };
  // Fields 14 to 17: utime, stime, cutime, cstime.
  const Case cases[] = {
      {"42 (lsyncd) S 1 42 42 0 -1 4194560 100 0 0 0 150 25 300 20 20 0 1 0",
       4.95},
      // A name with a space and a parenthesis does not shift the fields.
      {"7 (a b) c) R 1 7 7 0 -1 0 0 0 0 0 1 2 3 4 20 0 1 0", 0.10},
      {"7 (short) R 1 7", std::nullopt},
      {"no name here", std::nullopt},
      {"7 (x) R 1 7 7 0 -1 0 0 0 0 0 1 -2 3 4 20 0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<double> seconds = ParseCpuSeconds(c.line);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
    }
  }
}

// 5120 kB becomes 5,242,880 bytes, taken from VmHWM while VmPeak and VmRSS are ignored; a text
// without VmHWM gives none.
TEST(ProcUsageTest, PeakResidentIsVmHwm) {
  EXPECT_EQ(ParsePeakResident("Name:\tKorSync\nVmPeak:\t  9000 kB\n"
                              "VmHWM:\t    5120 kB\nVmRSS:\t 4000 kB\n"),
            std::optional<uint64_t>(5120u * 1024));
  EXPECT_EQ(ParsePeakResident("Name:\tzombie\n"), std::nullopt);
}

}  // namespace
}  // namespace korvex::bench
