// An append-only log of small records that several processes write and
// read at once, such as the input of a device node and the device-change
// notifications.
//
// A record is one length byte and that many bytes. A writer appends a whole
// record with one write on a descriptor opened with O_APPEND, so records of
// several writers never mix. A reader keeps its own position and takes only
// complete records: one still being written is read once it is whole.
#ifndef KORVEX_PLATFORM_POSIX_RECORD_LOG_H_
#define KORVEX_PLATFORM_POSIX_RECORD_LOG_H_

#include <cstdint>
#include <span>
#include <string>

#include "platform/win32_error.h"

namespace korvex::posix {

inline constexpr size_t kMaxLogRecordBytes = 255;

// Appends one record of 1 to kMaxLogRecordBytes bytes to the log file
// `name` in `folder`, which must exist (2 when it does not, 87 for a bad
// size). A link in its place is refused.
Win32Error AppendLogRecordAt(int folder, const char* name,
                             std::span<const uint8_t> payload);
// The same on a log open for appending.
Win32Error AppendLogRecord(int fd, std::span<const uint8_t> payload);

// The complete record at `*position` of the log open on `fd`: true with
// its bytes and `*position` moved past it; false when none is complete
// there yet.
bool ReadLogRecord(int fd, uint64_t* position, std::string* payload);

// The position after the last complete record from `position` on.
uint64_t SkipLogRecords(int fd, uint64_t position);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_RECORD_LOG_H_
