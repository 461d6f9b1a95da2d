/*
 * Tests that LocalTimeAfter carries across the ends of a minute, day, month, leap and common
 * February, and year, and that it sets the weekday from the calendar. Also tests that
 * ParseLocalTime takes only real times in the exact "YYYY-MM-DD HH:MM:SS" shape. Results are
 * compared as text, so a failure shows every field.
 */
#include "backup_service/local_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace korvex {
namespace {

using std::chrono::seconds;

// Every field, the weekday in brackets; "none" for no time.
std::string Text(const std::optional<LocalTime>& time) {
  if (!time) return "none";
  const LocalTime& t = *time;
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
         std::to_string(t.day) + " (" + std::to_string(t.weekday) + ") " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second);
}

TEST(LocalTimeAfterTest, CarriesIntoTheCalendar) {
  struct Case {
    LocalTime from;
    seconds elapsed;
    LocalTime to;
  };
  // Fields run in LocalTime's order: year, month, day, weekday, hour, minute, second. 86400
  // seconds is one day, so 2008-02-28 lands on 29 February, while 2007-02-28 goes to 1 March.
  const Case cases[] = {
      // Monday 8 January 2007, 22:00:55, five seconds on.
      {{2007, 1, 8, 1, 22, 0, 55}, seconds(5), {2007, 1, 8, 1, 22, 1, 0}},
      {{2007, 1, 8, 1, 23, 59, 59}, seconds(1), {2007, 1, 9, 2, 0, 0, 0}},
      {{2007, 1, 31, 3, 12, 0, 0}, seconds(86400), {2007, 2, 1, 4, 12, 0, 0}},
      {{2008, 2, 28, 4, 12, 0, 0}, seconds(86400), {2008, 2, 29, 5, 12, 0, 0}},
      {{2007, 2, 28, 3, 12, 0, 0}, seconds(86400), {2007, 3, 1, 4, 12, 0, 0}},
      {{2006, 12, 31, 0, 23, 0, 0}, seconds(3600), {2007, 1, 1, 1, 0, 0, 0}},
      // The weekday follows the calendar, whatever the start said.
      {{2007, 1, 8, 6, 0, 0, 0}, seconds(0), {2007, 1, 8, 1, 0, 0, 0}},
      // A leap second counts as second 59.
      {{2007, 1, 8, 1, 23, 59, 60}, seconds(1), {2007, 1, 9, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(LocalTimeAfter(c.from, c.elapsed)), Text(c.to));
  }
}

TEST(ParseLocalTimeTest, TakesOnlyExistingTimesInTheOneShape) {
  EXPECT_EQ(Text(ParseLocalTime("2007-01-08 22:00:55")),
            Text(LocalTime{2007, 1, 8, 1, 22, 0, 55}));
  EXPECT_EQ(Text(ParseLocalTime("2008-02-29 00:00:00")),
            Text(LocalTime{2008, 2, 29, 5, 0, 0, 0}));
  // Each text fails one check: length, a separator, a non-digit, a date that does not exist, or an
  // hour, minute or second out of range. Second 60 is refused here, although LocalTimeAfter
  // accepts it.
  for (const char* text :
       {"", "2007-01-08", "2007-01-08T22:00:55", "2007-01-08 22:00:55 ",
        "2007-1-08 22:00:55", "2007-01-08 22:00:5x", "2007-02-29 00:00:00",
        "2007-13-01 00:00:00", "2007-00-10 00:00:00", "2007-01-08 24:00:00",
        "2007-01-08 23:60:00", "2007-01-08 23:59:60", "+007-01-08 22:00:55"}) {
    EXPECT_EQ(Text(ParseLocalTime(text)), "none") << text;
  }
}

}  // namespace
}  // namespace korvex
