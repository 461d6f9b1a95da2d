/*
 * Reads and writes the schedule file: "on" or "off", then one line each for minute, hour and day
 * mask. A ScheduleFile resolves its path and reads at construction. Store writes a new schedule
 * and restores the old one in memory if the write fails.
 */
#include "backup_service/schedule_file.h"

#include <cstdint>
#include <utility>

#include "backup_service/settings_text.h"
#include "platform/text.h"

namespace korvex {

namespace {

// The number at the start of the next line, within [0, limit].
std::optional<int> NextNumber(std::wstring_view text, size_t* cursor,
                              int limit) {
  // The cursor moves to the next line before the number is read, so the first call passes over the
  // on/off line.
  NextLine(text, cursor);
  int64_t value = LeadingInteger(text.substr(*cursor));
  // A value outside [0, limit] fails the whole parse; for example, a minute of 75 is rejected.
  if (value < 0 || value > limit) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<Schedule> ParseSchedule(std::wstring_view text) {
  text = TextBeforeZero(text);
  // Only the second character decides on or off; "on" and "off" both start with 'o'.
  if (text.size() < 2 || text[0] != L'o' ||
      (text[1] != L'f' && text[1] != L'n')) {
    return std::nullopt;
  }
  Schedule schedule;
  size_t cursor = 0;
  std::optional<int> minute = NextNumber(text, &cursor, 59);
  if (!minute) return std::nullopt;
  std::optional<int> hour = NextNumber(text, &cursor, 23);
  if (!hour) return std::nullopt;
  std::optional<int> day_mask = NextNumber(text, &cursor, 127);
  if (!day_mask) return std::nullopt;
  schedule.minute = *minute;
  schedule.hour = *hour;
  schedule.day_mask = *day_mask;
  // With no day to run on, the next backup time would never be found.
  schedule.enabled = text[1] == L'n' && schedule.day_mask != 0;
  return schedule;
}

std::vector<std::wstring> ScheduleLines(const Schedule& schedule) {
  // An empty fifth entry follows the day mask.
  return {schedule.enabled ? L"on" : L"off", std::to_wstring(schedule.minute),
          std::to_wstring(schedule.hour), std::to_wstring(schedule.day_mask),
          L""};
}

ScheduleFile::ScheduleFile(FileSystem& files, std::wstring data_folder)
    : SettingsTextFile(files, std::move(data_folder)) {
  SetDefaultPath();
  Read();
}

bool ScheduleFile::SetDefaultPath() {
  ResolvePath(kScheduleFileName);
  return true;
}

// A file of 4 or fewer in size is not parsed.
bool ScheduleFile::MayRead() { return size() > 4; }

bool ScheduleFile::Parse() {
  std::optional<Schedule> schedule = ParseSchedule(text());
  if (!schedule) return false;
  // schedule_ and valid_ change only on a successful parse, so a bad file keeps the previous
  // values.
  schedule_ = *schedule;
  valid_ = true;
  return true;
}

bool ScheduleFile::Store(const Schedule& schedule) {
  // schedule_ is set before the write because WriteLines renders it. On failure the previous value
  // is put back, so memory matches the file.
  const Schedule previous = schedule_;
  schedule_ = schedule;
  if (Write(CreateDisposition::kCreateAlways, false)) {
    valid_ = true;
    return true;
  }
  schedule_ = previous;
  return false;
}

bool ScheduleFile::WriteLines(File& file) {
  for (const std::wstring& line : ScheduleLines(schedule_)) {
    if (!WriteLine(file, line)) return false;
  }
  return true;
}

}  // namespace korvex
