// When the next scheduled backup is due: a pure function of the local
// time and the schedule, so that every edge of the rule can be tested with
// fixed times.
//
// The candidate is today at the schedule's hour and minute, keeping the
// current seconds and milliseconds; when now is later, tomorrow; then
// later days until one is in the day mask. Times are counted as the host
// counts local time: 100-ns units since 1601-01-01 00:00 of the local
// calendar, with every day 24 hours long.
#ifndef KORVEX_BACKUP_SERVICE_NEXT_BACKUP_TIME_H_
#define KORVEX_BACKUP_SERVICE_NEXT_BACKUP_TIME_H_

#include <cstdint>
#include <optional>

#include "backup_service/local_clock.h"
#include "backup_service/schedule_file.h"

namespace korvex {

// One day in 100-ns units.
inline constexpr int64_t kFileTimeDay = 24LL * 60 * 60 * 10000000;

// The local time as a count of 100-ns units since 1601-01-01 00:00
// (SystemTimeToFileTime on a local time); nothing for a date or time that
// does not exist. A leap second counts as second 59.
std::optional<int64_t> LocalFileTime(const LocalTime& time,
                                     int millisecond = 0);

struct NextBackup {
  int32_t seconds_until = 0;  // whole seconds from now, truncated
  int64_t next_time = 0;      // local count, as "nextBackup.txt" holds it

  bool operator==(const NextBackup&) const = default;
};

// The next backup for the schedule at local time `now`; nothing when the
// schedule is off or names no day (a schedule without a day has no next
// time), or when `now` is not a valid time.
std::optional<NextBackup> NextBackupTime(const Schedule& schedule,
                                         const LocalTime& now,
                                         int millisecond = 0);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_NEXT_BACKUP_TIME_H_
