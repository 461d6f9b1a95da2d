/*
 * Explains for korback status why devices failed and whether the schedule will be kept.
 * PrintFailingDevices splits the "DevName" text into labels, collects failure lines from the last
 * header section of the run log and, for each label with a letter, from that letter's log when its
 * last header is not older than the run log's; it also reads the backup set. FailingDeviceReasons
 * then gives each line to devices through LineBelongs and OnDevice. PrintLinksLeftOut reads one
 * settings value, and PrintSchedule only formats the ScheduleFacts it is handed.
 */
#include "tools/korback_status.h"

#include <ostream>

#include "backup_service/device_status.h"
#include "backup_service/result_code.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/korback_client.h"
#include "tools/korback_format.h"

namespace korvex {
namespace {

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

// A label of "DevName": "E: SER1" (a drive by its letter, the serial
// number after it) or "   SER1" (a drive that was not attached).
struct Label {
  wchar_t letter = 0;
  std::wstring serial;
};

// "   SER1" gives letter 0 and serial "SER1"; "E: SER1" gives E and "SER1"; "E:" alone gives E and
// no serial. Any other text leaves both empty, so it matches no line by letter or serial.
Label ParseLabel(std::wstring_view label) {
  Label parsed;
  if (label.starts_with(L"   ")) {
    parsed.serial = label.substr(3);
  } else if (label.size() >= 2 && label[1] == L':') {
    parsed.letter = label[0];
    parsed.serial = label.size() > 3 ? label.substr(3) : L"";
  }
  return parsed;
}

// Empty pieces are dropped, so "E: SERE\n   KX9\n" gives two labels and a trailing or doubled
// newline adds none.
std::vector<std::wstring> SplitLines(std::wstring_view list) {
  std::vector<std::wstring> lines;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(L'\n', at);
    if (end == std::wstring_view::npos) end = list.size();
    if (end > at) lines.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Whether a destination text lies on the device of `label`.
bool OnDevice(const BackupLine& line, const Label& label,
              const SerialOfLetter& serial_of_letter) {
  const std::wstring& destination = line.destination;
  // A line whose drive is not attached has the serial text itself as its destination (e.g. "KX9"),
  // compared whole and case-sensitively.
  if (!line.attached) {
    return !label.serial.empty() && destination == label.serial;
  }
  // An attached destination must begin with a drive letter such as "E:".
  if (destination.size() < 2 || destination[1] != L':') return false;
  if (label.letter != 0 &&
      ToUpperChar(destination[0]) == ToUpperChar(label.letter)) {
    return true;
  }
  // The drive may be attached under another letter now.
  std::wstring serial;
  // Otherwise, ask which serial the destination's letter has now: a line to G:, where G: now
  // reports SERF, belongs to the label "F: SERF".
  return !label.serial.empty() && serial_of_letter &&
         serial_of_letter(destination.substr(0, 2), &serial) &&
         serial == label.serial;
}

bool LineBelongs(const LogResultLine& line, const Label& label,
                 const std::vector<BackupLine>& backup_set,
                 const SerialOfLetter& serial_of_letter) {
  const std::wstring& path = line.path;
  // "Destination is not accessible" names the drive or its serial number.
  if (!label.serial.empty() && path == label.serial) return true;
  // Only "E:" or "E:\" match here, in any case; a longer path on E: can still match through a set
  // line below.
  if (label.letter != 0 && (path.size() == 2 || path.size() == 3) &&
      path[1] == L':' && ToUpperChar(path[0]) == ToUpperChar(label.letter) &&
      (path.size() == 2 || path[2] == L'\\')) {
    return true;
  }
  // A path at or below the source of a set line belongs to the device that line backs up to.
  for (const BackupLine& backup_line : backup_set) {
    if (IsSameOrBelow(path, backup_line.source) &&
        OnDevice(backup_line, label, serial_of_letter)) {
      return true;
    }
  }
  return false;
}

// The first kReasonLines (5) lines are kept in failure order; the rest only raise `more`.
void AddLine(DeviceReason& reason, const LogResultLine& line) {
  if (reason.lines.size() < kReasonLines) {
    reason.lines.push_back(line);
  } else {
    ++reason.more;
  }
}

}  // namespace

std::vector<DeviceReason> FailingDeviceReasons(
    const std::vector<std::wstring>& labels,
    const std::vector<LogResultLine>& failures,
    const std::vector<BackupLine>& backup_set,
    const SerialOfLetter& serial_of_letter) {
  std::vector<DeviceReason> reasons;
  std::vector<Label> parsed;
  for (const std::wstring& label : labels) {
    // One reason per label, in label order, even when no line reaches it.
    reasons.push_back(DeviceReason{.label = label});
    parsed.push_back(ParseLabel(label));
  }
  for (const LogResultLine& line : failures) {
    bool placed = false;
    // No break: a line that fits two devices is listed under each.
    for (size_t i = 0; i < reasons.size(); ++i) {
      if (LineBelongs(line, parsed[i], backup_set, serial_of_letter)) {
        AddLine(reasons[i], line);
        placed = true;
      }
    }
    // A line that fits no device goes to the device when there is only one; with two or more it is
    // not shown.
    if (!placed && reasons.size() == 1) AddLine(reasons[0], line);
  }
  return reasons;
}

void PrintFailingDevices(KorbackHost& host, std::wstring_view failed_devices) {
  std::ostream& out = host.out;
  const std::vector<std::wstring> labels = SplitLines(failed_devices);
  out << "Failing devices:\n";
  // With no label there is nothing to sort, so no log is read.
  if (labels.empty()) {
    out << "  (none named)\n";
    return;
  }
  const std::optional<std::wstring> log =
      ReadLogFile(host.files, host.data_folder, kRunLogName);
  std::vector<LogResultLine> failures;
  std::optional<int64_t> run_date;
  if (log) {
    // Only the last header section counts, so earlier runs in the same log are not shown; its date
    // dates the run.
    run_date = LastHeaderDate(*log);
    for (LogResultLine& line : ResultLines(LastHeaderSection(*log))) {
      if (IsFailureLine(line)) failures.push_back(std::move(line));
    }
  }
  // A cancel is written to the log of the drive letter: it belongs to this
  // run when that log's last header is not older than the run's.
  for (const std::wstring& label : labels) {
    const Label parsed = ParseLabel(label);
    // A label without a letter (a drive that was not attached) has no letter log.
    if (parsed.letter == 0) continue;
    const std::optional<std::wstring> letter_log = ReadLogFile(
        host.files, host.data_folder,
        L"log\\korback_" + std::wstring(1, parsed.letter) + L".log");
    // Without the run log's date it cannot be told whether the letter log belongs to this run.
    if (!letter_log || !run_date) continue;
    const std::optional<int64_t> date = LastHeaderDate(*letter_log);
    if (!date || *date < *run_date) continue;
    for (LogResultLine& line : ResultLines(LastHeaderSection(*letter_log))) {
      if (!IsFailureLine(line)) continue;
      // The cancel line has no path: it names the drive.
      if (line.path.empty()) line.path = std::wstring(1, parsed.letter) + L":";
      failures.push_back(std::move(line));
    }
  }
  std::vector<BackupLine> backup_set;
  ReadBackupLines(PlaceQuery{host.files, host.data_folder, host.device_scan,
                             host.computer_name},
                  &backup_set);
  // Tells which serial a letter has now, for drives that came back under another letter.
  const DriveLocator locator(host.device_scan);
  const std::vector<DeviceReason> reasons =
      FailingDeviceReasons(labels, failures, backup_set,
                           [&](std::wstring_view drive, std::wstring* serial) {
                             return locator.SerialForDriveLetter(drive, serial);
                           });
  // Every device shows the run log's path, even for a cancel taken from a letter log.
  const std::string log_path =
      DisplayPath(host, host.data_folder + std::wstring(kRunLogName));
  for (const DeviceReason& reason : reasons) {
    out << "  " << Utf8(reason.label);
    if (ParseLabel(reason.label).letter == 0) {
      out << " (the drive was not attached)";
    }
    out << '\n';
    if (reason.lines.empty()) {
      out << "    no line of the last run's log names it (korback log shows "
             "the whole log)\n";
    }
    for (const LogResultLine& line : reason.lines) {
      out << "    " << Utf8(line.message);
      if (!line.path.empty()) out << ": " << DisplayPath(host, line.path);
      out << '\n';
    }
    if (reason.more > 0) {
      out << "    and " << reason.more << " more line"
          << (reason.more == 1 ? "" : "s") << " with errors\n";
    }
    out << "    log: " << log_path << '\n';
  }
}

void PrintLinksLeftOut(KorbackHost& host) {
  uint32_t links = 0;
  // A failed read or a count of zero prints nothing.
  if (host.settings.ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                              kLinksLeftOutValue, &links) != kErrorSuccess ||
      links == 0) {
    return;
  }
  host.out << "Links left out: " << links << " symbolic link"
           << (links == 1 ? "" : "s")
           << " in the backed-up folders (a backup never follows a link; "
              "back up what it points to by its own line)\n";
}

void PrintSchedule(std::ostream& out, const ScheduleFacts& facts) {
  // A next_backup of 0 means nothing is scheduled.
  const bool scheduled = facts.next_backup != 0;
  out << "Next backup:    "
      << (scheduled ? Utf8(FormatLocalFileTime(facts.next_backup))
                    : std::string("none scheduled"))
      << '\n';
  out << "Service:        ";
  // nullopt takes the else branches here, where it is reported as unknown.
  const bool running = facts.service_running.value_or(false);
  if (running) {
    out << "running";
    if (facts.startup == ServiceStartup::kOnDemand) {
      out << " (not enabled: after a restart it runs only when called)";
    }
  } else if (!facts.service_running) {
    out << "unknown (the message bus cannot tell)";
  } else {
    out << "not running";
    if (facts.startup == ServiceStartup::kAtBoot) {
      out << "; enabled, it starts with the system";
    } else if (facts.startup == ServiceStartup::kOnDemand) {
      out << " and not enabled";
    }
  }
  out << '\n';
  // The warnings matter only when something is scheduled.
  if (!scheduled) return;
  // `== false` is false for nullopt, so an unknown service state never brings this warning.
  if (facts.service_running == false &&
      facts.startup != ServiceStartup::kAtBoot) {
    out << "Warning: the backup service is neither running nor enabled, so "
           "no scheduled backup runs. \"KorBackServiceInt -Service\" (as "
           "root) installs it to start with the system; \"korback "
           "reschedule\" starts it now.\n";
  }
  // kDueGrace is two minutes, 1,200,000,000 units of 100 ns: due at T, now T + 1 min stays quiet,
  // T + 3 min warns unless a backup is running.
  if (!facts.backup_running && facts.now > facts.next_backup + kDueGrace) {
    out << "Warning: the backup due "
        << Utf8(FormatLocalFileTime(facts.next_backup))
        << " did not run: the service was not running then, or could not "
           "keep its schedule.\n";
  }
}

}  // namespace korvex
