#include "platform/posix/login_defs.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::posix {
namespace {

TEST(LoginDefsTest, ReadsTheOrdinaryUserIdsAsTheShadowToolsDo) {
  const struct {
    const char* text;
    UserIdRange range;
  } kCases[] = {
      {"", {1000, 60000}},
      {"UID_MIN\t\t\t 1000\nUID_MAX\t\t\t60000\n", {1000, 60000}},
      {"UID_MIN 500\nUID_MAX 29999\n", {500, 29999}},
      // Other names, comments, indentation, CR LF.
      {"# UID_MIN 1\nSYS_UID_MIN 100\n  UID_MIN  2000\r\nGID_MIN 3\r\n",
       {2000, 60000}},
      // Quotes, hex and octal, as strtoul with base 0.
      {"UID_MIN \"1500\"\nUID_MAX 0xEA60\n", {1500, 60000}},
      {"UID_MIN 01750\n", {1000, 60000}},
      // The last line of a name counts, even when it is unreadable.
      {"UID_MIN 1200\nUID_MIN 1300\n", {1300, 60000}},
      {"UID_MIN 1200\nUID_MIN twelve\n", {1000, 60000}},
      {"UID_MIN -5\n", {1000, 60000}},
      {"UID_MIN 99999999999\n", {1000, 60000}},
      {"UID_MIN 1200 # the first\n", {1200, 60000}},
      // A name without a value, and a range upside down.
      {"UID_MIN\n", {1000, 60000}},
      {"UID_MIN 7000\nUID_MAX 6000\n", {1000, 60000}},
      // A name only counts as a whole word.
      {"UID_MINIMUM 5\nXUID_MIN 5\n", {1000, 60000}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(ParseLoginDefsUserIds(test.text), test.range);
  }
}

TEST(LoginDefsTest, AMissingFileGivesTheDefaults) {
  EXPECT_EQ(ReadLoginDefsUserIds("/nonexistent/login.defs"), UserIdRange{});
}

}  // namespace
}  // namespace korvex::posix
