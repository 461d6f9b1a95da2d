/*
 * Produces the local time behind LocalClock in two ways: the system clock read through
 * std::localtime, or a given start advanced by the steady clock. LocalTimeAfter does the calendar
 * arithmetic with std::chrono civil days. The running clock and ParseLocalTime both take their
 * carries and weekday from it. ParseLocalTime checks the exact text shape first, then the ranges
 * and whether the date exists.
 */
#include "backup_service/local_clock.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace korvex {
namespace {

class SystemLocalClock : public LocalClock {
 public:
  LocalTime Now() override {
    const std::time_t now =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    LocalTime result;
    // std::localtime hands out one shared record: read it under a lock.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const std::tm* tm = std::localtime(&now);
    // If the conversion fails, the default LocalTime is returned, which is 1970-01-01, a Thursday.
    if (tm == nullptr) return result;
    // tm counts years from 1900 and months from 0, so both are shifted into LocalTime's ranges.
    result.year = tm->tm_year + 1900;
    result.month = tm->tm_mon + 1;
    result.day = tm->tm_mday;
    result.weekday = tm->tm_wday;
    result.hour = tm->tm_hour;
    result.minute = tm->tm_min;
    result.second = tm->tm_sec;
    return result;
  }
};

class RunningLocalClock : public LocalClock {
 public:
  explicit RunningLocalClock(const LocalTime& start) : start_(start) {}

  LocalTime Now() override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // The start moment is taken at the first call, not at construction, so time before the first
    // Now is not counted. The lock keeps two first calls from both setting it.
    if (!started_) started_ = now;
    // duration_cast truncates, so 2.9 seconds of steady time move the clock by 2 seconds.
    return LocalTimeAfter(
        start_,
        std::chrono::duration_cast<std::chrono::seconds>(now - *started_));
  }

 private:
  const LocalTime start_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> started_;
};

// The digits of text[at, at + count) as a number; -1 when one is no digit.
int Digits(std::string_view text, size_t at, size_t count) {
  // The caller keeps at + count within text; ParseLocalTime checks the length before any call.
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::unique_ptr<LocalClock> NewSystemLocalClock() {
  return std::make_unique<SystemLocalClock>();
}

std::unique_ptr<LocalClock> NewRunningLocalClock(const LocalTime& start) {
  return std::make_unique<RunningLocalClock>(start);
}

LocalTime LocalTimeAfter(const LocalTime& time, std::chrono::seconds elapsed) {
  using namespace std::chrono;
  const local_days start_day{year(time.year) / time.month / time.day};
  const local_seconds moved =
      start_day + hours(time.hour) + minutes(time.minute) +
      seconds(time.second > 59 ? 59 : time.second) + elapsed;
  // floor<days> finds the day the moved time falls in, even for a negative elapsed. The remainder
  // is the time of day.
  const local_days day = floor<days>(moved);
  const year_month_day date(day);
  const hh_mm_ss clock_time(moved - day);
  return LocalTime{
      .year = static_cast<int>(date.year()),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .day = static_cast<int>(static_cast<unsigned>(date.day())),
      .weekday = static_cast<int>(weekday(day).c_encoding()),
      .hour = static_cast<int>(clock_time.hours().count()),
      .minute = static_cast<int>(clock_time.minutes().count()),
      .second = static_cast<int>(clock_time.seconds().count()),
  };
}

std::optional<LocalTime> ParseLocalTime(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    // A '0' in kShape marks a digit place, checked later by Digits; every other place must match
    // exactly. "+007-01-08 22:00:55" passes this step, then fails because Digits returns -1.
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  // Month and day are left to date.ok(), which refuses month 0, month 13 and 2007-02-29.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year) / month / day};
  if (!date.ok()) return std::nullopt;
  LocalTime time{.year = year,
                 .month = month,
                 .day = day,
                 .hour = hour,
                 .minute = minute,
                 .second = second};
  // The weekday comes from the calendar.
  return LocalTimeAfter(time, std::chrono::seconds(0));
}

}  // namespace korvex
