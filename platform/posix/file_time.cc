/*
 * Converts 100-ns file times to and from host seconds and nanoseconds, shifting by
 * kUnixEpochAsFileTime.
 */
#include "platform/posix/file_time.h"

namespace korvex::posix {

FileTime FileTimeFromTimespec(int64_t seconds, int64_t nanoseconds) {
  return kUnixEpochAsFileTime + seconds * 10000000 + nanoseconds / 100;
}

timespec TimespecFromFileTime(FileTime time) {
  int64_t units = time - kUnixEpochAsFileTime;
  int64_t seconds = units / 10000000;
  int64_t rest = units % 10000000;
  if (rest < 0) {  // round toward the past, keeping tv_nsec positive
    // Example: units -15000000 gives seconds -1 and rest -5000000, which become -2 s plus
    // 500000000 ns.
    rest += 10000000;
    --seconds;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace korvex::posix
