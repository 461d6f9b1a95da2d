/*
 * Checks ParseScheduleArguments on tables of accepted and refused input, checks DescribeSchedule's
 * wording, and runs the whole command through the settings fixture. The fixture's test checks the
 * bytes written to schedConfig.txt and the calls recorded on the fake bus.
 */
#include "tools/korback_schedule_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/korback_settings_test_fixture.h"

namespace korvex {
namespace {

TEST(ParseScheduleArgumentsTest, WhatEachFormAsksFor) {
  // Fields in order: enabled, minute, hour, day mask; the distinct minute and hour expose any
  // swap.
  const Schedule current{true, 30, 9, 42};
  struct Case {
    std::vector<std::wstring> arguments;
    Schedule schedule;
  };
  const Case cases[] = {
      {{L"daily", L"22:00"}, {true, 0, 22, 127}},
      {{L"daily", L"0:05"}, {true, 5, 0, 127}},
      {{L"mon,wed,fri", L"9:30"}, {true, 30, 9, 2 | 8 | 32}},
      {{L"Mon-Fri", L"18:45"}, {true, 45, 18, 62}},
      // A range may run past Saturday.
      {{L"fri-mon", L"07:00"}, {true, 0, 7, 32 | 64 | 1 | 2}},
      {{L"Sunday,saturday,sun", L"23:59"}, {true, 59, 23, 65}},
      {{L"tue", L"12:00"}, {true, 0, 12, 4}},
      // Off keeps the time and the days.
      {{L"off"}, {false, 30, 9, 42}},
  };
  for (const Case& c : cases) {
    std::wstring error;
    EXPECT_EQ(ParseScheduleArguments(c.arguments, current, &error), c.schedule)
        << EncodeUtf8(c.arguments[0]) << " " << EncodeUtf8(error);
  }
}

TEST(ParseScheduleArgumentsTest, AnythingElseSaysWhatToWrite) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring says;
  };
  // Each refusal must contain the given text, not match it whole.
  const Case cases[] = {
      {{L"daily"}, L"write \"daily HH:MM\""},
      {{L"daily", L"22:00", L"now"}, L"write \"daily HH:MM\""},
      {{L"off", L"now"}, L"write \"daily HH:MM\""},
      {{L"daily", L"24:00"}, L"is no time of day: write HH:MM"},
      {{L"daily", L"9:60"}, L"is no time of day"},
      {{L"daily", L"9:5"}, L"is no time of day"},
      {{L"daily", L"9.30"}, L"is no time of day"},
      {{L"daily", L"+9:30"}, L"is no time of day"},
      {{L"daily", L"100:00"}, L"is no time of day"},
      {{L"weekly", L"9:00"}, L"\"weekly\" is no day"},
      {{L"mon;wed", L"9:00"}, L"\"mon;wed\" is no day"},
      {{L"mon,", L"9:00"}, L"\"\" is no day"},
      {{L"mo", L"9:00"}, L"\"mo\" is no day"},
      {{L"mon-", L"9:00"}, L"\"mon-\" is no day"},
  };
  for (const Case& c : cases) {
    std::wstring error;
    // A default current schedule; refusals must not depend on it.
    EXPECT_FALSE(ParseScheduleArguments(c.arguments, Schedule{}, &error));
    EXPECT_NE(error.find(c.says), std::wstring::npos) << EncodeUtf8(error);
  }
}

TEST(DescribeScheduleTest, InWords) {
  struct Case {
    Schedule schedule;
    std::wstring words;
  };
  const Case cases[] = {
      {{true, 0, 22, 127}, L"every day at 22:00"},
      {{true, 5, 7, 2 | 8 | 32}, L"on Monday, Wednesday and Friday at 07:05"},
      {{true, 30, 9, 1 | 64}, L"on Saturday and Sunday at 09:30"},
      {{true, 0, 0, 8}, L"on Wednesday at 00:00"},
      {{false, 0, 22, 127}, L"off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeSchedule(c.schedule), c.words);
  }
}

class KorbackScheduleTest : public testing::KorbackSettingsTest {};

// A change is written in the scheduler's format and the service is told;
// refused input changes nothing and tells nobody.
TEST_F(KorbackScheduleTest, WritesTheFileAndReschedules) {
  // With no schedule file yet, the listing reports none set.
  ASSERT_EQ(Korback({L"schedule"}), 0);
  EXPECT_NE(out_.str().find("Scheduled backups: none set"), std::string::npos)
      << out_.str();

  ASSERT_EQ(Korback({L"schedule", L"mon-fri", L"21:30"}), 0) << err_.str();
  // The file is UTF-16 lines ending in CRLF: on or off, minute, hour, mask, then an empty line.
  EXPECT_EQ(DataFile("schedConfig.txt"),
            Utf16(L"on\r\n30\r\n21\r\n62\r\n\r\n"));
  // One successful change means exactly one reschedule call.
  EXPECT_EQ(bus_.calls, std::vector<std::wstring>{L"reschedule"});
  ASSERT_EQ(Korback({L"schedule"}), 0);
  EXPECT_NE(out_.str().find("Scheduled backups: on Monday, Tuesday, "
                            "Wednesday, Thursday and Friday at 21:30"),
            std::string::npos)
      << out_.str();

  ASSERT_EQ(Korback({L"schedule", L"off"}), 0);
  // Off keeps minute, hour and mask and only flips the first line.
  EXPECT_EQ(DataFile("schedConfig.txt"),
            Utf16(L"off\r\n30\r\n21\r\n62\r\n\r\n"));
  // Turning off also reschedules, making two calls.
  EXPECT_EQ(bus_.calls.size(), 2u);

  // Exit code 2 for refused input; the file stays as before and no call is made.
  EXPECT_EQ(Korback({L"schedule", L"daily", L"25:00"}), 2);
  EXPECT_NE(err_.str().find("Nothing was changed"), std::string::npos);
  EXPECT_EQ(DataFile("schedConfig.txt"),
            Utf16(L"off\r\n30\r\n21\r\n62\r\n\r\n"));
  EXPECT_EQ(bus_.calls.size(), 2u);
}

TEST_F(KorbackScheduleTest, AServiceOutOfReachStillGetsTheFile) {
  // The fake bus answers that the service does not exist.
  bus_.answer = kErrorServiceDoesNotExist;
  // Exit code 3 comes from the failed send, yet the file below is still written.
  EXPECT_EQ(Korback({L"schedule", L"daily", L"06:00"}), 3);
  EXPECT_NE(err_.str().find("the schedule is saved"), std::string::npos)
      << err_.str();
  EXPECT_EQ(DataFile("schedConfig.txt"), Utf16(L"on\r\n0\r\n6\r\n127\r\n\r\n"));
}

}  // namespace
}  // namespace korvex
