// The engine driver: runs one whole backup of the backup set in the
// service data folder, in this process, the way the service's command
// thread runs it, and reports how it went in a few "name: value" lines
// that the benchmark reads back.
#ifndef KORVEX_BENCH_BACKUP_DRIVER_H_
#define KORVEX_BENCH_BACKUP_DRIVER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup_service/backup_services.h"
#include "platform/process.h"

namespace korvex::bench {

struct DriverReport {
  // Whether the backup set could be read (the run's answer).
  bool set_read = false;
  // "LastBkStat" after the run: 0 no device failed, 1 one did; none when
  // it could not be read.
  std::optional<uint32_t> result;
  // "DevName": the failing devices' labels, "; " between them.
  std::string failed_devices;
  uint64_t files_copied = 0;
  uint64_t bytes_copied = 0;
  double seconds = 0;
  uint64_t peak_bytes = 0;
};

// One backup with the services given; times it and takes this process's
// peak memory from `processes` afterwards.
DriverReport RunOneBackup(const BackupServices& services, Processes& processes);

std::string FormatDriverReport(const DriverReport& report);
// False when a line that the benchmark needs is missing or malformed.
bool ParseDriverReport(std::string_view text, DriverReport* report);

// 0 when the run completed and no device failed, 1 when a device failed,
// 2 when the backup set could not be read.
int DriverExitCode(const DriverReport& report);
inline constexpr int kDriverUsageExitCode = 64;

std::string DriverUsage();

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_BACKUP_DRIVER_H_
