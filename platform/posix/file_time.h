// File times of the namespace (100-ns units since 1601 UTC) and the host's
// timespec.
#ifndef KORVEX_PLATFORM_POSIX_FILE_TIME_H_
#define KORVEX_PLATFORM_POSIX_FILE_TIME_H_

#include <time.h>

#include <cstdint>

#include "platform/file_system.h"

namespace korvex::posix {

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

FileTime FileTimeFromTimespec(int64_t seconds, int64_t nanoseconds);
timespec TimespecFromFileTime(FileTime time);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FILE_TIME_H_
