/*
 * Finds the next scheduled backup by turning local times into counts of 100-ns units since 1601.
 * The candidate moves on one day at a time until its weekday is in the schedule's seven-bit day
 * mask. LocalFileTime validates and converts; NextBackupTime uses it for now and for today at the
 * scheduled hour and minute.
 */
#include "backup_service/next_backup_time.h"

namespace korvex {
namespace {

constexpr int64_t kFileTimeSecond = 10000000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so a leap day falls last; a 400-year era has 146097 days. Trace
  // 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080; 4*146097 +
  // 135080 - 719468 = 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// 0 = Sunday; 1601-01-01 was a Monday.
int WeekdayOf(int64_t file_time) {
  // Day 0 is a Monday, so adding 1 puts Monday at 1 and Sunday at 0. Years before 1601 are refused
  // earlier, so the count is never negative.
  return static_cast<int>((file_time / kFileTimeDay + 1) % 7);
}

}  // namespace

std::optional<int64_t> LocalFileTime(const LocalTime& time, int millisecond) {
  // SYSTEMTIME covers the years 1601 to 30827.
  if (time.year < 1601 || time.year > 30827 || time.month < 1 ||
      time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour < 0 ||
      time.hour > 23 || time.minute < 0 || time.minute > 59 ||
      time.second < 0 || time.second > 60 || millisecond < 0 ||
      millisecond > 999) {
    return std::nullopt;
  }
  const int64_t days =
      DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
  const int64_t seconds = ((days * 24 + time.hour) * 60 + time.minute) * 60 +
                          (time.second > 59 ? 59 : time.second);
  // One millisecond is 10000 units of 100 ns.
  return seconds * kFileTimeSecond + int64_t{millisecond} * 10000;
}

std::optional<NextBackup> NextBackupTime(const Schedule& schedule,
                                         const LocalTime& now,
                                         int millisecond) {
  // Bit w stands for weekday w, with 0 = Sunday, as WeekdayOf counts. Higher bits are ignored.
  const int day_mask = schedule.day_mask & 0x7F;
  // Without a day in the mask the search below would never end.
  if (!schedule.enabled || day_mask == 0) return std::nullopt;
  LocalTime candidate_time = now;
  candidate_time.hour = schedule.hour;
  candidate_time.minute = schedule.minute;
  const std::optional<int64_t> now_count = LocalFileTime(now, millisecond);
  const std::optional<int64_t> candidate_count =
      LocalFileTime(candidate_time, millisecond);
  if (!now_count || !candidate_count) return std::nullopt;

  int64_t candidate = *candidate_count;
  // Only a later now moves the candidate to tomorrow, so when now equals the scheduled time, the
  // answer is today with seconds_until 0.
  if (*now_count > candidate) candidate += kFileTimeDay;
  // The mask is repeated over 14 bits so that a shift by the weekday still sees the next six days.
  // Example: mask 0x02 (Monday) with the candidate on a Wednesday (3) gives 0x102 >> 3 = 0x20,
  // which takes five shifts, landing on Monday. A nonzero mask ends the loop within six steps.
  unsigned days = static_cast<unsigned>(day_mask | (day_mask << 7));
  days >>= WeekdayOf(candidate);
  while ((days & 1) == 0) {
    candidate += kFileTimeDay;
    days >>= 1;
  }
  // The gap is at most seven days, so whole seconds fit in int32_t.
  return NextBackup{.seconds_until = static_cast<int32_t>(
                        (candidate - *now_count) / kFileTimeSecond),
                    .next_time = candidate};
}

}  // namespace korvex
