/*
 * Runs one backup job in this process and times it. It then reads the run's status and failing
 * devices from the machine settings, and the process's peak memory, into a DriverReport.
 * FormatDriverReport writes the report as "name: value" lines and ParseDriverReport reads such
 * lines back, so both must keep the same names and units. DriverExitCode maps a report to the exit
 * code.
 */
#include "bench/backup_driver.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>

#include "backup_service/backup_job.h"
#include "backup_service/device_status.h"
#include "platform/text.h"

namespace korvex::bench {
namespace {

// Joins newline-separated labels with "; ", so "A\nB" gives "A; B". A trailing newline adds
// nothing, but an empty line between labels gives "A; ; B".
std::string FailedDevices(std::wstring_view list) {
  std::string text;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(L'\n', start);
    if (end == std::wstring_view::npos) end = list.size();
    if (!text.empty()) text += "; ";
    text += EncodeUtf8(list.substr(start, end - start));
    start = end + 1;
  }
  return text;
}

// Accepts only text made wholly of decimal digits. from_chars takes no sign or leading space for
// an unsigned type, and a value past uint64_t fails as out of range.
bool ParseNumber(std::string_view text, uint64_t* value) {
  auto [end, code] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return code == std::errc() && end == text.data() + text.size();
}

}  // namespace

DriverReport RunOneBackup(const BackupServices& services,
                          Processes& processes) {
  using Clock = std::chrono::steady_clock;
  DriverReport report;
  const Clock::time_point begin = Clock::now();
  {
    BackupJob job(services);
    report.set_read = job.Run();
    report.files_copied = job.progress()->record().filesCopied;
    report.bytes_copied = job.progress()->bytes_copied();
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  // The status is read only after the job is gone. If the read fails, result stays empty and
  // prints as "none".
  uint32_t status = 0;
  if (services.settings.ReadDword(RegistryHive::kLocalMachine, kBackupStatusKey,
                                  kLastBackupStatusValue,
                                  &status) == kErrorSuccess) {
    report.result = status;
  }
  std::wstring devices;
  if (services.settings.ReadString(RegistryHive::kLocalMachine,
                                   kBackupStatusKey, kFailedDevicesValue,
                                   &devices) == kErrorSuccess) {
    report.failed_devices = FailedDevices(devices);
  }
  report.peak_bytes = processes.PeakResidentBytes();
  return report;
}

std::string FormatDriverReport(const DriverReport& report) {
  char seconds[32];
  // Three decimals, so 1.23456 prints as "1.235".
  std::snprintf(seconds, sizeof seconds, "%.3f", report.seconds);
  // Peak memory is printed in whole KiB, rounded down, so it reads back as a multiple of 1024:
  // 5000 bytes prints "4 KiB" and parses back as 4096.
  return "backup set read: " + std::string(report.set_read ? "yes" : "no") +
         "\nresult: " +
         (report.result ? std::to_string(*report.result) : "none") +
         "\nfailed devices: " + report.failed_devices +
         "\nfiles copied: " + std::to_string(report.files_copied) +
         "\nbytes copied: " + std::to_string(report.bytes_copied) +
         "\nseconds: " + seconds +
         "\npeak memory: " + std::to_string(report.peak_bytes / 1024) +
         " KiB\n";
}

bool ParseDriverReport(std::string_view text, DriverReport* report) {
  std::map<std::string, std::string, std::less<>> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The first ": " splits the name from the value, so a value may itself contain ": ". A line
    // ending in a bare colon gives that name an empty value. Other lines are ignored, and a
    // repeated name keeps its last value.
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      fields[std::string(line.substr(0, colon))] =
          std::string(line.substr(colon + 2));
    } else if (!line.empty() && line.back() == ':') {
      fields[std::string(line.substr(0, line.size() - 1))] = "";
    }
    start = end + 1;
  }
  auto field = [&](const char* name) -> const std::string* {
    auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
  };
  const std::string* set_read = field("backup set read");
  const std::string* result = field("result");
  const std::string* files = field("files copied");
  const std::string* bytes = field("bytes copied");
  const std::string* peak = field("peak memory");
  // "failed devices" and "seconds" may be absent, but the other five names must be present.
  if (!set_read || !result || !files || !bytes || !peak) return false;
  DriverReport parsed;
  if (*set_read != "yes" && *set_read != "no") return false;
  parsed.set_read = *set_read == "yes";
  if (*result != "none") {
    uint64_t value = 0;
    // A result above UINT32_MAX is refused rather than cut to 32 bits.
    if (!ParseNumber(*result, &value) || value > UINT32_MAX) return false;
    parsed.result = static_cast<uint32_t>(value);
  }
  if (!ParseNumber(*files, &parsed.files_copied) ||
      !ParseNumber(*bytes, &parsed.bytes_copied)) {
    return false;
  }
  std::string_view kib = *peak;
  if (!kib.ends_with(" KiB")) return false;
  kib.remove_suffix(4);
  if (!ParseNumber(kib, &parsed.peak_bytes)) return false;
  parsed.peak_bytes *= 1024;
  if (const std::string* devices = field("failed devices")) {
    parsed.failed_devices = *devices;
  }
  if (const std::string* seconds = field("seconds")) {
    // strtod gives 0 for text that is not a number, and seconds is not checked further.
    parsed.seconds = std::strtod(seconds->c_str(), nullptr);
  }
  *report = std::move(parsed);
  return true;
}

int DriverExitCode(const DriverReport& report) {
  // An unread set gives 2 whatever the status says. An empty result compares unequal to 0 and
  // gives 1.
  if (!report.set_read) return 2;
  return report.result == 0u ? 0 : 1;
}

std::string DriverUsage() {
  return R"(Usage: korvex-backup-driver

Runs one backup of the backup set "KorBackConfig.txt" in the service data
folder (C:\ProgramData\Korvex\ZUV\) of the machine root named by
KORVEX_ROOT, in this process, with the real file system, as the backup
service would, and prints:
  backup set read: yes or no
  result: the "LastBkStat" value after the run (0 ok, 1 a device failed)
  failed devices: the failing devices' labels
  files copied, bytes copied, seconds, peak memory (KiB)
Destinations name their drive by letter: attach a simulated drive
(kvxsim attach) or map a letter to a folder with a line of the root's
"mounts" file, such as "E:<TAB>/srv/backup<TAB>fixed" (a removable line
is a drive only while a file system is mounted on its folder).

Exit code: 0 when no device failed, 1 when one did, 2 when the backup set
could not be read, 64 for a bad command line.
)";
}

}  // namespace korvex::bench
