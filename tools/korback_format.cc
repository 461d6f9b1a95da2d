/*
 * Converts file times between UTC and the local count used by the schedule file, and renders
 * times, byte counts and progress lines as text. FileTimeNow and LocalCountOfFileTime produce the
 * counts. FormatFileTime rounds a count down to the second and hands it to FormatLocalFileTime.
 * The two progress lines build a head with FormatBytes, then cut the whole line to a terminal
 * width by dropping the start of the path.
 */
#include "tools/korback_format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "fileops/path_text.h"

namespace korvex {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

constexpr const wchar_t* kWeekdays[] = {L"Sunday",    L"Monday",   L"Tuesday",
                                        L"Wednesday", L"Thursday", L"Friday",
                                        L"Saturday"};

// swprintf stops at the buffer's 64 characters; the formats used here print far fewer.
std::wstring Printed(const wchar_t* format, double value) {
  wchar_t buffer[64];
  std::swprintf(buffer, std::size(buffer), format, value);
  return buffer;
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;

}  // namespace

// Microseconds since 1970 are moved to the 1601 epoch, then multiplied by ten to give 100-ns
// ticks. Precision below a microsecond is lost.
FileTime FileTimeNow() {
  using namespace std::chrono;
  const auto since_1970 =
      duration_cast<microseconds>(system_clock::now().time_since_epoch());
  return (kUnixEpochSeconds * 1'000'000 + since_1970.count()) * 10;
}

// Breaks the UTC seconds into local calendar fields, then counts those fields again from
// 1601-01-01 as if they were UTC, which yields the local wall clock in file-time units. The ticks
// below a second are carried over unchanged. When localtime fails, the UTC count is returned as it
// is.
int64_t LocalCountOfFileTime(FileTime utc) {
  using namespace std::chrono;
  const std::time_t unix_seconds =
      static_cast<std::time_t>(utc / kTicksPerSecond - kUnixEpochSeconds);
  // korback has one thread; the shared record of std::localtime is read at
  // once.
  const std::tm* local = std::localtime(&unix_seconds);
  if (local == nullptr) return utc;
  const sys_days day =
      sys_days{year{local->tm_year + 1900} /
               month{static_cast<unsigned>(local->tm_mon + 1)} /
               static_cast<unsigned>(local->tm_mday)};
  const int64_t days_since_1601 =
      (day - sys_days{year{1601} / January / 1}).count();
  // A leap second (tm_sec of 60) is held at 59, so the count never runs into the next minute.
  const int64_t seconds = days_since_1601 * kSecondsPerDay +
                          local->tm_hour * 3600 + local->tm_min * 60 +
                          std::min(local->tm_sec, 59);
  return seconds * kTicksPerSecond + utc % kTicksPerSecond;
}

std::wstring FormatFileTime(FileTime utc) {
  // Shown to the second: versions a minute apart must not look alike.
  return FormatLocalFileTime(LocalCountOfFileTime(utc) / kTicksPerSecond *
                             kTicksPerSecond);
}

// The count is read as whole seconds, then split into a day number from 1601-01-01 and a second of
// that day.
std::wstring FormatLocalFileTime(int64_t local_count) {
  using namespace std::chrono;
  const int64_t seconds = local_count / kTicksPerSecond;
  const int64_t day_number = seconds / kSecondsPerDay;
  const int64_t second_of_day = seconds % kSecondsPerDay;
  const sys_days day = sys_days{year{1601} / January / 1} + days{day_number};
  const year_month_day date{day};
  // c_encoding gives 0 for Sunday, which matches the order of kWeekdays.
  const weekday week_day{day};
  wchar_t buffer[64];
  const int hour = static_cast<int>(second_of_day / 3600);
  const int minute = static_cast<int>(second_of_day / 60 % 60);
  const int second = static_cast<int>(second_of_day % 60);
  // A count at 22:00:30 prints "22:00:30"; one at 22:00:00 prints "22:00".
  if (second == 0) {
    std::swprintf(buffer, std::size(buffer), L"%ls %04d-%02u-%02u %02d:%02d",
                  kWeekdays[week_day.c_encoding()],
                  static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), hour, minute);
  } else {
    std::swprintf(
        buffer, std::size(buffer), L"%ls %04d-%02u-%02u %02d:%02d:%02d",
        kWeekdays[week_day.c_encoding()], static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        hour, minute, second);
  }
  return buffer;
}

// Example: 1536 bytes become 1.5 after one division; "%.2f" prints "1.50", which is trimmed to
// "1.5 KB". PB is the last unit, so larger counts show as thousands of PB.
std::wstring FormatBytes(uint64_t bytes) {
  if (bytes < 1024) {
    return std::to_wstring(bytes) + (bytes == 1 ? L" byte" : L" bytes");
  }
  constexpr const wchar_t* kUnits[] = {L"KB", L"MB", L"GB", L"TB", L"PB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // Three significant digits at most: "1.5 KB", "34.2 MB", "512 MB".
  const wchar_t* format = value < 10    ? L"%.2f"
                          : value < 100 ? L"%.1f"
                                        : L"%.0f";
  // Only text with a decimal point is trimmed, so "%.0f" output such as "100" keeps its zeros.
  std::wstring text = Printed(format, value);
  // "1.50" reads better as "1.5"; "2.00" as "2".
  if (text.find(L'.') != std::wstring::npos) {
    while (text.back() == L'0') text.pop_back();
    if (text.back() == L'.') text.pop_back();
  }
  return text + L" " + kUnits[unit];
}

namespace {

// Cuts a line of a head and a path to `columns` - 1 characters, the path
// losing its start first.
std::wstring FitLine(const std::wstring& head, std::wstring_view path,
                     int columns) {
  // room is columns - 1, and at least 1. When the head plus five characters fills the room, the
  // whole line is cut at room. Otherwise the path keeps its last path_room - 3 characters after "
  // ...". Example: a 38-character head at 50 columns gives room 49 and path_room 9, so the path
  // keeps "ob.txt".
  std::wstring line = path.empty() ? head : head + L"  " + std::wstring(path);
  if (columns <= 0) return line;
  const size_t room = static_cast<size_t>(columns > 1 ? columns - 1 : 1);
  if (line.size() <= room) return line;
  if (head.size() + 5 >= room) return line.substr(0, room);
  const size_t path_room = room - head.size() - 2;
  return head + L"  ..." +
         std::wstring(path.substr(path.size() - (path_room - 3)));
}

}  // namespace

std::wstring WalkProgressLine(uint64_t files_seen, uint64_t files_expected,
                              uint32_t files_copied, uint64_t bytes_copied,
                              std::wstring_view path, int columns) {
  std::wstring head;
  if (files_expected > 0) {
    // A walk that finds more files than expected raises the total to match. With the percentage
    // capped at 99, 3001 seen of 3000 expected shows "99%  3001 of 3001".
    const uint64_t total = std::max(files_expected, files_seen);
    const uint64_t percent = std::min<uint64_t>(99, files_seen * 100 / total);
    head = std::to_wstring(percent) + L"%  " + std::to_wstring(files_seen) +
           L" of " + std::to_wstring(total) + L" files";
  } else {
    head =
        std::to_wstring(files_seen) + (files_seen == 1 ? L" file" : L" files");
  }
  head += L", " + std::to_wstring(files_copied) + L" copied (" +
          FormatBytes(bytes_copied) + L")";
  return FitLine(head, path, columns);
}

std::wstring ProgressLine(uint32_t files, uint64_t bytes,
                          std::wstring_view folder, std::wstring_view file,
                          int columns) {
  std::wstring head = std::to_wstring(files) +
                      (files == 1 ? L" file, " : L" files, ") +
                      FormatBytes(bytes);
  // Folder and file are joined when both are given, and a file alone stands as the path. The line
  // is then cut the same way FitLine cuts.
  std::wstring path(folder);
  if (!file.empty()) {
    path = folder.empty() ? std::wstring(file) : JoinPath(folder, file);
  }
  std::wstring line = path.empty() ? head : head + L"  " + path;
  if (columns <= 0) return line;
  const size_t room = static_cast<size_t>(columns > 1 ? columns - 1 : 1);
  if (line.size() <= room) return line;
  if (head.size() + 5 >= room) return line.substr(0, room);
  const size_t path_room = room - head.size() - 2;
  return head + L"  ..." + path.substr(path.size() - (path_room - 3));
}

}  // namespace korvex
