// What korback status adds to the service's own values: why each failing
// device failed, read from the run's result log, and whether the schedule
// will be kept (the service is there or starts with the system, and the
// due time has not passed without a run).
#ifndef KORVEX_TOOLS_KORBACK_STATUS_H_
#define KORVEX_TOOLS_KORBACK_STATUS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_installer.h"
#include "tools/korback_copies.h"
#include "tools/korback_log.h"

namespace korvex {

struct KorbackHost;

// At most this many lines of a device's reason are shown.
inline constexpr size_t kReasonLines = 5;

// Why one device failed: its failure lines of the last run (at most
// kReasonLines) and how many more there are.
struct DeviceReason {
  std::wstring label;
  std::vector<LogResultLine> lines{};
  size_t more = 0;
};

// Gives the serial number of the drive that has a letter now; false when
// no attached drive has it.
using SerialOfLetter =
    std::function<bool(std::wstring_view drive, std::wstring* serial)>;

// Sorts the failure lines of a run to the failing devices of "DevName"
// ("E: SER1", or three blanks and the serial number of a drive that was
// not attached). A line belongs to a device when it names the device's
// drive ("E:") or serial number, or when its path lies below the source of
// a line of the backup set whose destination is on that device (by letter
// or by serial number). Lines that belong to no failing device go to the
// only one when there is one; otherwise they are not shown.
std::vector<DeviceReason> FailingDeviceReasons(
    const std::vector<std::wstring>& labels,
    const std::vector<LogResultLine>& failures,
    const std::vector<BackupLine>& backup_set,
    const SerialOfLetter& serial_of_letter);

// Prints "Failing devices:" and, for each device, its label, its reason
// and the log's host path. `failed_devices` is the "DevName" text.
void PrintFailingDevices(KorbackHost& host, std::wstring_view failed_devices);

// "Links left out:" with the symbolic links that the last run left out,
// when there were any.
void PrintLinksLeftOut(KorbackHost& host);

// What the schedule depends on.
struct ScheduleFacts {
  // From "nextBackup.txt": local time in 100-ns units since 1601; 0 when
  // no backup is scheduled.
  int64_t next_backup = 0;
  // The local time now, counted the same way.
  int64_t now = 0;
  // A process serves the service's bus name; nullopt when the bus cannot
  // tell.
  std::optional<bool> service_running;
  ServiceStartup startup = ServiceStartup::kUnknown;
  bool backup_running = false;
};

// How long past its due time a scheduled backup may start before korback
// says it did not run: the scheduler fires within its minute.
inline constexpr int64_t kDueGrace = int64_t{2} * 60 * 10'000'000;

// "Next backup:" with the time, the line about the service, and a warning
// when the schedule will not be kept.
void PrintSchedule(std::ostream& out, const ScheduleFacts& facts);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_STATUS_H_
