// korback schedule: when scheduled backups run ("schedConfig.txt").
//
//   korback schedule                     the schedule in words, next time
//   korback schedule daily 22:00         every day at 22:00
//   korback schedule mon,wed,fri 09:30   on those days (ranges: mon-fri)
//   korback schedule off                 no scheduled backups
//
// A change is written as the scheduler reads it and the service is told
// to read it again ("reschedule").
#ifndef KORVEX_TOOLS_KORBACK_SCHEDULE_COMMAND_H_
#define KORVEX_TOOLS_KORBACK_SCHEDULE_COMMAND_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/schedule_file.h"
#include "tools/korback_client.h"

namespace korvex {

// The schedule that the arguments ask for, starting from `current` (off
// keeps its time and days). nullopt, with what to write instead in
// *error, for anything else.
std::optional<Schedule> ParseScheduleArguments(
    const std::vector<std::wstring>& arguments, const Schedule& current,
    std::wstring* error);

// "every day at 22:00", "on Monday, Wednesday and Friday at 09:30", "off".
std::wstring DescribeSchedule(const Schedule& schedule);

int RunScheduleCommand(const std::vector<std::wstring>& arguments,
                       KorbackHost& host);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_SCHEDULE_COMMAND_H_
