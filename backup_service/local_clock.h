// The local wall-clock time, as the backup log dates its entries. Passed in
// so that tests can fix the date.
#ifndef KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_
#define KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace korvex {

struct LocalTime {
  int year = 1970;
  int month = 1;    // 1 = January
  int day = 1;      // of the month, 1 to 31
  int weekday = 4;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual LocalTime Now() = 0;
};

// The machine's clock in its local time zone.
std::unique_ptr<LocalClock> NewSystemLocalClock();

// A clock that reads `start` when it is first asked and from then on runs
// at the pace of the machine's steady clock. Tests of a whole program give
// it the time of day they need, so that they wait for no real minute.
std::unique_ptr<LocalClock> NewRunningLocalClock(const LocalTime& start);

// `time` moved on by `elapsed` on the calendar, every day 24 hours long (a
// leap second counts as second 59).
LocalTime LocalTimeAfter(const LocalTime& time, std::chrono::seconds elapsed);

// "YYYY-MM-DD HH:MM:SS" as a local time; nothing for any other text or for
// a date or time that does not exist.
std::optional<LocalTime> ParseLocalTime(std::string_view text);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_
