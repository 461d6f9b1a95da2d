// The parsers of the schedule, next-backup and history-limit files, on
// text alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "backup_service/history_max_file.h"
#include "backup_service/next_backup_file.h"
#include "backup_service/schedule_file.h"

namespace korvex {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Schedules are four lines: on or off, minute 0 to 59, hour 0 to 23 and a day value 0 to 127.
// Blank lines are skipped and a space before a number is allowed, but a space before the first
// line, a capital letter or any out-of-range number rejects the whole text.
TEST(ParseScheduleTest, AcceptsAndRejects) {
  struct Case {
    std::wstring text;
    std::optional<Schedule> schedule;
  };
  const Case cases[] = {
      {L"on\r\n30\r\n22\r\n127\r\n\r\n", Schedule{true, 30, 22, 127}},
      {L"off\r\n0\r\n6\r\n2\r\n", Schedule{false, 0, 6, 2}},
      {L"on\n\n\n5\n7\n 65\n", Schedule{true, 5, 7, 65}},
      {L"on\r\n59\r\n23\r\n127", Schedule{true, 59, 23, 127}},
      // Only the first two letters count, and nothing after them is needed.
      {L"onward\n1\n2\n3\n", Schedule{true, 1, 2, 3}},
      {L"of", Schedule{false, 0, 0, 0}},
      // On with no day at all has no next time: read as off.
      {L"on\r\n0\r\n22\r\n0\r\n", Schedule{false, 0, 22, 0}},
      // A zero character ends the text.
      {std::wstring(L"on\n1\n2\0\n3\n", 10), Schedule{false, 1, 2, 0}},
      {L"On\r\n0\r\n22\r\n127\r\n", std::nullopt},
      {L"ox\r\n0\r\n22\r\n127\r\n", std::nullopt},
      {L"o", std::nullopt},
      {L"", std::nullopt},
      {L" on\r\n0\r\n22\r\n127\r\n", std::nullopt},
      {L"on\r\n60\r\n22\r\n127\r\n", std::nullopt},
      {L"on\r\n-1\r\n22\r\n127\r\n", std::nullopt},
      {L"on\r\n0\r\n24\r\n127\r\n", std::nullopt},
      {L"on\r\n0\r\n22\r\n128\r\n", std::nullopt},
      {L"on\r\n0\r\n22\r\n99999999999999999999\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case's text is streamed on failure so the failing input is shown.
    EXPECT_EQ(ParseSchedule(c.text), c.schedule) << c.text;
  }
}

TEST(ParseNextBackupTimeTest, LeadingNumber) {
  // Leading spaces and a minus sign are accepted, and reading stops at the first non-digit; text
  // without digits gives 0.
  EXPECT_EQ(ParseNextBackupTime(L"128123456789012345\r\n"), 128123456789012345);
  EXPECT_EQ(ParseNextBackupTime(L"  -5\r\n"), -5);
  EXPECT_EQ(ParseNextBackupTime(L"12abc"), 12);
  EXPECT_EQ(ParseNextBackupTime(L"abc"), 0);
  EXPECT_EQ(ParseNextBackupTime(L""), 0);
  // NextBackupLine adds no line end, and its output parses back to the same number.
  EXPECT_EQ(NextBackupLine(-42), L"-42");
  EXPECT_EQ(ParseNextBackupTime(NextBackupLine(128123456789012345)),
            128123456789012345);
}

TEST(ParseHistoryMaxTest, FirstLineOfADriveWins) {
  // Each drive keeps its first value, and the blank line is skipped. A line without a tab goes
  // under the empty key, with the whole line as its value.
  EXPECT_THAT(ParseHistoryMax(L"E:\t3\r\nF:\t7\r\nplain\nE:\t9\r\n\r\n"),
              UnorderedElementsAre(Pair(L"E:", L"3"), Pair(L"F:", L"7"),
                                   Pair(L"", L"plain")));
  // The value is everything after the first tab, further tabs included.
  EXPECT_THAT(ParseHistoryMax(L"E:\t2\tx\nE:"),
              UnorderedElementsAre(Pair(L"E:", L"2\tx"), Pair(L"", L"E:")));
  EXPECT_THAT(ParseHistoryMax(L""), ::testing::IsEmpty());
}

TEST(HistoryMaxValueTest, DecimalWithinInt) {
  struct Case {
    std::wstring value;
    int max;
  };
  // Leading spaces are allowed and reading stops at the first non-digit; text without digits gives
  // 0, and values beyond int are clamped to INT_MAX or INT_MIN.
  const Case cases[] = {{L"3", 3},
                        {L" 12", 12},
                        {L"abc", 0},
                        {L"", 0},
                        {L"-2", -2},
                        {L"4 levels", 4},
                        {L"99999999999", INT_MAX},
                        {L"-99999999999", INT_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(HistoryMaxValue(c.value), c.max) << c.value;
  }
}

}  // namespace
}  // namespace korvex
