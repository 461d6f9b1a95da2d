// How korback shows what the backup service reports: times of the
// schedule, byte counts and the progress line of a running backup.
#ifndef KORVEX_TOOLS_KORBACK_FORMAT_H_
#define KORVEX_TOOLS_KORBACK_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace korvex {

// A local time as "nextBackup.txt" counts it (100-ns units since
// 1601-01-01 00:00 local time) as "Tuesday 2007-01-09 22:00:30"; the
// seconds are left out when they are 0.
std::wstring FormatLocalFileTime(int64_t local_count);

// The time now as a file time (UTC).
FileTime FileTimeNow();

// A file time (UTC) as this computer's local time, counted as
// "nextBackup.txt" counts it.
int64_t LocalCountOfFileTime(FileTime utc);

// A file time (UTC) in this computer's local time, as FormatLocalFileTime
// shows it.
std::wstring FormatFileTime(FileTime utc);

// "0 bytes", "512 bytes", "1.5 KB", "34.2 MB", "2.10 GB" (1024 to a step).
std::wstring FormatBytes(uint64_t bytes);

// What a backup has done so far, as one line:
// "12 files, 3.4 MB  C:\Data\Letters\june.txt". With columns above 0 the
// line is cut to fit columns - 1 characters, losing the start of the path
// first ("...ers\june.txt").
std::wstring ProgressLine(uint32_t files, uint64_t bytes,
                          std::wstring_view folder, std::wstring_view file,
                          int columns);

// What a backup's walk has done so far, as one line:
// "41%  1234 of 3000 files, 12 copied (3.4 MB)  /home/ann/Documents/x.txt";
// without a total (0 expected) "1234 files, 12 copied (3.4 MB)  ...". The
// percentage stops at 99 until the run ends. Cut to columns - 1 characters
// as ProgressLine is, losing the start of the path first.
std::wstring WalkProgressLine(uint64_t files_seen, uint64_t files_expected,
                              uint32_t files_copied, uint64_t bytes_copied,
                              std::wstring_view path, int columns);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_FORMAT_H_
