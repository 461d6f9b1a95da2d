/*
 * Writes and reads the length-prefixed records of an append-only log. A writer builds one buffer
 * of length byte plus payload and hands it to a single write. A reader uses pread at its own
 * offset, so readers never share or move a file position. SkipLogRecords reads forward up to the
 * first record that is not complete.
 */
#include "platform/posix/record_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// pread that retries after a signal; the bytes read, or -1.
ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace

Win32Error AppendLogRecordAt(int folder, const char* name,
                             std::span<const uint8_t> payload) {
  if (payload.empty() || payload.size() > kMaxLogRecordBytes) {
    return kErrorInvalidParameter;
  }
  UniqueFd fd(
      ::openat(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  return AppendLogRecord(fd.get(), payload);
}

Win32Error AppendLogRecord(int fd, std::span<const uint8_t> payload) {
  if (payload.empty() || payload.size() > kMaxLogRecordBytes) {
    return kErrorInvalidParameter;
  }
  // kMaxLogRecordBytes is 255, so the length fits the one leading byte; a 3-byte payload becomes
  // the 4-byte record [3, b0, b1, b2].
  uint8_t record[kMaxLogRecordBytes + 1];
  record[0] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), record + 1);
  const size_t size = payload.size() + 1;
  for (;;) {
    const ssize_t put = ::write(fd, record, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Win32ErrorFromErrno(errno);
    // A regular file takes a small write whole or not at all, short of a
    // full disk.
    return static_cast<size_t>(put) == size ? kErrorSuccess : kErrorDiskFull;
  }
}

bool ReadLogRecord(int fd, uint64_t* position, std::string* payload) {
  uint8_t length = 0;
  // A short read at either step means the record is not all there yet; *position stays put, so a
  // later call retries the same record.
  if (ReadAt(fd, &length, 1, *position) != 1) return false;
  char bytes[kMaxLogRecordBytes];
  if (length > 0 && ReadAt(fd, bytes, length, *position + 1) !=
                        static_cast<ssize_t>(length)) {
    return false;
  }
  payload->assign(bytes, length);
  *position += 1 + length;
  return true;
}

uint64_t SkipLogRecords(int fd, uint64_t position) {
  std::string ignored;
  while (ReadLogRecord(fd, &position, &ignored)) {
  }
  return position;
}

}  // namespace korvex::posix
