/*
 * Turns the arguments of the schedule command into a Schedule, puts a Schedule into English words,
 * and runs the command. Each day is one bit of a seven-bit mask, with Sunday as bit 0. DayMask
 * builds the mask from comma lists and forward ranges, and TimeOfDay checks the clock time. With
 * no arguments, RunScheduleCommand prints the stored schedule and the next backup time. Otherwise
 * it parses against the stored schedule, writes the result through ScheduleFile, and only after a
 * successful write asks the service to reschedule.
 */
#include "tools/korback_schedule_command.h"

#include <array>

#include "backup_service/next_backup_file.h"
#include "platform/text.h"
#include "tools/korback_format.h"
#include "tools/settings_lines_file.h"

namespace korvex {
namespace {

// All seven day bits set: 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127.
constexpr int kEveryDay = 127;

// By the day-mask bits: bit 0 is Sunday.
constexpr std::array<std::wstring_view, 7> kDayNames = {
    L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
    L"Thursday", L"Friday", L"Saturday"};

constexpr std::wstring_view kScheduleUsage =
    L"write \"daily HH:MM\", \"DAYS HH:MM\" (such as mon,wed,fri 09:30 or "
    L"mon-fri 18:00) or \"off\"";

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

// A day's bit: its English name or the first three letters of it, in any
// case.
std::optional<int> DayBit(std::wstring_view word) {
  // Both sides are lower-cased, so "MON", "Mon" and "monday" all match.
  const std::wstring lower = ToLower(word);
  for (size_t day = 0; day < kDayNames.size(); ++day) {
    const std::wstring name = ToLower(kDayNames[day]);
    // Only exactly three letters match a prefix: "wed" gives bit 3, but "mo" and "tues" match
    // nothing.
    if (lower == name || (lower.size() == 3 && name.starts_with(lower))) {
      return static_cast<int>(day);
    }
  }
  return std::nullopt;
}

// "mon,wed,fri", "mon-fri", "sat,sun"; a range runs forward and may wrap
// past Saturday ("fri-mon").
std::optional<int> DayMask(std::wstring_view text, std::wstring* error) {
  int mask = 0;
  size_t start = 0;
  // Using <= lets an empty item after a trailing comma be parsed, so "mon," fails on "" rather
  // than passing silently; an empty text fails the same way.
  while (start <= text.size()) {
    size_t end = text.find(L',', start);
    if (end == std::wstring_view::npos) end = text.size();
    const std::wstring_view item = text.substr(start, end - start);
    const size_t dash = item.find(L'-');
    // Without a dash, substr(0, npos) takes the whole item, and last repeats first.
    std::optional<int> first = DayBit(item.substr(0, dash));
    std::optional<int> last =
        dash == std::wstring_view::npos ? first : DayBit(item.substr(dash + 1));
    // The error quotes the whole item, so "mon-" is reported as "mon-" even though only its empty
    // right side failed.
    if (!first || !last) {
      *error = L"\"" + std::wstring(item) +
               L"\" is no day: name days as mon, tue, wed, thu, fri, sat, "
               L"sun (or in full), separated by commas, or a range such as "
               L"mon-fri";
      return std::nullopt;
    }
    // Walks forward modulo 7 from first to last inclusive: "fri-mon" sets 5, 6, 0 and 1, that is
    // 32|64|1|2 = 99. A day repeated in the list is simply set again.
    for (int day = *first;; day = (day + 1) % 7) {
      mask |= 1 << day;
      if (day == *last) break;
    }
    // After the last item end equals the text size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return mask;
}

// Only ASCII digits, and at least one, so "+9" and "" are refused.
bool Digits(std::wstring_view text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// "H:MM" or "HH:MM", 24-hour time.
bool TimeOfDay(std::wstring_view text, int* hour, int* minute) {
  const size_t colon = text.find(L':');
  if (colon == std::wstring_view::npos) return false;
  const std::wstring_view hours = text.substr(0, colon);
  const std::wstring_view minutes = text.substr(colon + 1);
  // One or two hour digits and exactly two minute digits: "9:30" passes, "9:5" and "100:00" fail.
  if (!Digits(hours) || hours.size() > 2 || !Digits(minutes) ||
      minutes.size() != 2) {
    return false;
  }
  *hour = static_cast<int>(LeadingInteger(hours));
  *minute = static_cast<int>(LeadingInteger(minutes));
  // The range is checked after both outputs are written, so on false *hour and *minute may hold
  // rejected values such as 24.
  return *hour <= 23 && *minute <= 59;
}

// Pads 0 to 9 with a leading zero: 5 gives "05", 22 gives "22".
std::wstring TwoDigits(int value) {
  return (value < 10 ? L"0" : L"") + std::to_wstring(value);
}

}  // namespace

std::optional<Schedule> ParseScheduleArguments(
    const std::vector<std::wstring>& arguments, const Schedule& current,
    std::wstring* error) {
  // Off copies current, so turning on again later can keep the same time and days.
  if (arguments.size() == 1 && arguments[0] == L"off") {
    Schedule off = current;
    off.enabled = false;
    return off;
  }
  // Catches every other count, and also "off" followed by more words.
  if (arguments.size() != 2 || arguments[0] == L"off") {
    *error = L"schedule takes nothing (to show it), or: " +
             std::wstring(kScheduleUsage);
    return std::nullopt;
  }
  Schedule schedule;
  schedule.enabled = true;
  // The time is checked before the days, so a bad time is reported even when the days are bad too.
  if (!TimeOfDay(arguments[1], &schedule.hour, &schedule.minute)) {
    *error = L"\"" + arguments[1] +
             L"\" is no time of day: write HH:MM in 24-hour time, from "
             L"00:00 to 23:59, such as 22:00";
    return std::nullopt;
  }
  // "daily" is compared case-sensitively, unlike day names.
  if (arguments[0] == L"daily") {
    schedule.day_mask = kEveryDay;
    return schedule;
  }
  // DayMask fills *error itself.
  std::optional<int> mask = DayMask(arguments[0], error);
  if (!mask) return std::nullopt;
  schedule.day_mask = *mask;
  return schedule;
}

std::wstring DescribeSchedule(const Schedule& schedule) {
  if (!schedule.enabled) return L"off";
  std::wstring days;
  if (schedule.day_mask == kEveryDay) {
    days = L"every day";
  } else {
    // Monday first, as people read a week.
    std::vector<std::wstring_view> names;
    // i runs 1 to 7, so i % 7 visits Monday (1) to Saturday (6) and then Sunday (0).
    for (int i = 1; i <= 7; ++i) {
      const int day = i % 7;
      if (schedule.day_mask & (1 << day)) names.push_back(kDayNames[day]);
    }
    days = L"on ";
    for (size_t i = 0; i < names.size(); ++i) {
      // ", " between names and " and " before the last: three names give "Monday, Wednesday and
      // Friday".
      if (i > 0) days += i + 1 == names.size() ? L" and " : L", ";
      days += names[i];
    }
  }
  return days + L" at " + TwoDigits(schedule.hour) + L":" +
         TwoDigits(schedule.minute);
}

int RunScheduleCommand(const std::vector<std::wstring>& arguments,
                       KorbackHost& host) {
  ScheduleFile file(host.files, host.data_folder);
  if (arguments.empty()) {
    if (file.valid()) {
      host.out << "Scheduled backups: "
               << Utf8(DescribeSchedule(file.schedule())) << "\n";
    } else {
      host.out << "Scheduled backups: none set (" << Utf8(file.path())
               << " is missing or unreadable). The service then arms "
                  "nothing at its start, but after a \"reschedule\" it "
                  "backs up every day at 22:00. Set one with: korback "
                  "schedule daily HH:MM, or korback schedule off\n";
    }
    // A next_time of 0 is shown as nothing scheduled.
    NextBackupFile next(host.files, host.data_folder);
    host.out << "Next backup:       "
             << (next.next_time() == 0
                     ? std::string("none scheduled")
                     : Utf8(FormatLocalFileTime(next.next_time())))
             << "\n";
    return kKorbackSucceeded;
  }

  std::wstring error;
  const std::optional<Schedule> schedule =
      ParseScheduleArguments(arguments, file.schedule(), &error);
  if (!schedule) {
    host.err << "korback: " << Utf8(error) << ". Nothing was changed.\n";
    return kKorbackUsageError;
  }
  // The data folder is ensured first so that Store can create the file.
  EnsureDataFolder(host.files, host.data_folder);
  // On a failed write the service is not told, and the exit code differs from a usage error.
  if (!file.Store(*schedule)) {
    host.err << "korback: cannot write " << Utf8(file.path()) << " (error "
             << file.last_error() << "); the schedule is as it was.\n";
    return kKorbackSettingsUnwritable;
  }
  host.out << "Scheduled backups: " << Utf8(DescribeSchedule(*schedule))
           << "\n";
  // Sent only after the file is saved; a failed send returns its own code even though the file is
  // already written.
  const int sent = SendKorbackCommand(host, L"reschedule");
  if (sent != kKorbackSucceeded) {
    host.err << "korback: the schedule is saved; the service reads it when "
                "it starts.\n";
    return sent;
  }
  host.out << "The service reads it now; korback status shows the next "
              "backup.\n";
  return kKorbackSucceeded;
}

}  // namespace korvex
