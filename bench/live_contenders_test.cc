#include "bench/live_contenders.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex::bench {
namespace {

// The folders go into Lua strings: a quote or a backslash in a path must
// not end the string early.
TEST(LsyncdConfigTest, PathsAreLuaStringsAndTheDelaysAreSet) {
  const std::string config =
      LsyncdConfig("/w/pc \"a\\b", "/w/target", "/w/lsyncd.log", 3.0, 20000);
  EXPECT_NE(config.find("source = \"/w/pc \\\"a\\\\b\""), std::string::npos)
      << config;
  EXPECT_NE(config.find("target = \"/w/target\""), std::string::npos);
  EXPECT_NE(config.find("default.rsync"), std::string::npos);
  EXPECT_NE(config.find("delay = 3,"), std::string::npos);
  EXPECT_NE(config.find("maxDelays = 20000,"), std::string::npos);
  EXPECT_NE(config.find("nodaemon = true"), std::string::npos);
}

}  // namespace
}  // namespace korvex::bench
