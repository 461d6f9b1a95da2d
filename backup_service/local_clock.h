// The local wall-clock time, as the backup log dates its entries. Passed in
// so that tests can fix the date.
#ifndef KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_
#define KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_

#include <memory>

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

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_LOCAL_CLOCK_H_
