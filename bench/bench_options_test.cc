/*
 * Checks ParseBenchOptions against a table of argument lists for the sync and live scenarios. For
 * each list it checks whether it parses and, if it does, the tools kept, the repetitions and the
 * file count. Each case runs inside a trace of its joined arguments, so a failing assertion names
 * the list it came from.
 */
#include "bench/bench_options.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

TEST(BenchOptionsTest, TheSyncScenariosHaveTheirOwnToolsAndSize) {
  struct Case {
    std::vector<std::string> arguments;
    bool parses;
    std::vector<std::string> tools;
    int repetitions;
    uint32_t files;
  };
  const std::vector<std::string> all_sync = {"korsync", "unison", "rsync"};
  // Cases that must fail carry empty tools and zeros that are never compared. --quick drops the
  // repetitions to 1 only with --sync or --live and without --reps; on its own it keeps 5. --files
  // needs --sync and a plain number, and 1 is refused.
  const Case cases[] = {
      {{"--sync"}, true, all_sync, 5, 0},
      // Named in any order, kept in the report's order.
      {{"--tools", "rsync,korsync", "--sync"},
       true,
       {"korsync", "rsync"},
       5,
       0},
      {{"--sync", "--tools", "engine"}, false, {}, 0, 0},
      {{"--tools", "korsync"}, false, {}, 0, 0},
      {{"--sync", "--quick"}, true, all_sync, 1, 0},
      {{"--sync", "--quick", "--reps", "3"}, true, all_sync, 3, 0},
      {{"--sync", "--files", "100000"}, true, all_sync, 5, 100'000},
      {{"--sync", "--files", "1"}, false, {}, 0, 0},
      {{"--sync", "--files", "20k"}, false, {}, 0, 0},
      {{"--files", "100"}, false, {}, 0, 0},
      {{"--live"}, true, {"korsync", "lsyncd"}, 5, 0},
      {{"--live", "--quick"}, true, {"korsync", "lsyncd"}, 1, 0},
      {{"--tools", "lsyncd", "--live"}, true, {"lsyncd"}, 5, 0},
      {{"--live", "--tools", "unison"}, false, {}, 0, 0},
      {{"--live", "--sync"}, false, {}, 0, 0},
      // The backup sets keep their tools and repetitions.
      {{"--quick"}, true, {"engine", "rsync", "cp", "unison"}, 5, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    BenchOptions options;
    std::string error;
    ASSERT_EQ(ParseBenchOptions(c.arguments, &options, &error), c.parses)
        << error;
    // A rejected list must still explain itself with a non-empty error; its other fields are not
    // looked at.
    if (!c.parses) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.tools, c.tools);
    EXPECT_EQ(options.repetitions, c.repetitions);
    EXPECT_EQ(options.files, c.files);
  }
}

}  // namespace
}  // namespace korvex::bench
