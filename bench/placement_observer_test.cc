/*
 * Checks PlacedPath on sample inotifywait lines with target "/t": renames and closed writes below
 * it give relative paths, while folder renames, other events, another target and status lines give
 * "".
 */
#include "bench/placement_observer.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

TEST(PlacementObserverTest, OnlyFilesPutInPlaceBelowTheTargetCount) {
  struct Case {
    std::string line;
    std::string path;
  };
  const Case cases[] = {
      {"MOVED_TO /t/d01/f1", "d01/f1"},
      {"CLOSE_WRITE,CLOSE /t/d01/.f1.Xa9b", "d01/.f1.Xa9b"},
      {"MOVED_TO /t/a name", "a name"},
      {"MOVED_TO,ISDIR /t/d02", ""},
      {"CREATE /t/d01/f1", ""},
      // Another target that merely starts with the same name.
      {"MOVED_TO /t2/f1", ""},
      {"Watches established.", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacedPath(c.line, "/t"), c.path) << c.line;
  }
}

}  // namespace
}  // namespace korvex::bench
