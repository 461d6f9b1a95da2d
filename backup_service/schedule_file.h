// "schedConfig.txt": when scheduled backups run. The manager application
// or korback writes it; the scheduler reads it at start and at every
// "reschedule".
//
//   on            "on" or "off"
//   30            minute, 0 to 59
//   22            hour, 0 to 23
//   127           days: bit 0 Sunday ... bit 6 Saturday
#ifndef KORVEX_BACKUP_SERVICE_SCHEDULE_FILE_H_
#define KORVEX_BACKUP_SERVICE_SCHEDULE_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kScheduleFileName = L"schedConfig.txt";

struct Schedule {
  bool enabled = true;
  int minute = 0;
  int hour = 22;
  int day_mask = 127;  // the wDayOfWeek bits; 127 = every day

  bool operator==(const Schedule&) const = default;
};

// The schedule a text describes, or nothing when the first line is not
// "on"/"off" (lower case; only its first two letters count) or a number is
// out of range. A schedule that is on but names no day has no next time
// and is read as off.
std::optional<Schedule> ParseSchedule(std::wstring_view text);

// The lines of the file for a schedule: "on" or "off", the minute, the
// hour, the day mask and an empty fifth line.
std::vector<std::wstring> ScheduleLines(const Schedule& schedule);

class ScheduleFile final : public SettingsTextFile {
 public:
  // Starts from the defaults (on, 22:00, every day) and reads the file.
  ScheduleFile(FileSystem& files, std::wstring data_folder);

  bool SetDefaultPath() override;
  // Reads the file again; on failure the previous schedule stays.
  bool Reload() { return Read(); }
  // Replaces the file with `schedule`: a reader sees the old file or the
  // new one. On failure the previous schedule stays.
  bool Store(const Schedule& schedule);

  const Schedule& schedule() const { return schedule_; }
  bool enabled() const { return schedule_.enabled; }
  int minute() const { return schedule_.minute; }
  int hour() const { return schedule_.hour; }
  int day_mask() const { return schedule_.day_mask; }
  // Whether a file was ever read and accepted.
  bool valid() const { return valid_; }

 protected:
  bool Parse() override;
  bool MayRead() override;
  bool WriteLines(File& file) override;

 private:
  Schedule schedule_;
  bool valid_ = false;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SCHEDULE_FILE_H_
