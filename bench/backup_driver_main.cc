// korvex-backup-driver: one backup of the machine root's backup set, in
// this process, for the benchmark (which runs it as a child, like the
// peers it is compared with, so that every contender pays its start-up).
#include <cstring>
#include <iostream>

#include "backup_service/backup_services.h"
#include "backup_service/drive_locator.h"
#include "backup_service/local_clock.h"
#include "backup_service/path_rules.h"
#include "backup_service/path_utilities.h"
#include "bench/backup_driver.h"
#include "devices/simulated/simulated_drive_backend.h"
#include "panelio/panel_library.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_named_objects.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "shared/progress_channel.h"

int main(int argc, char** argv) {
  using namespace korvex;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::cout << bench::DriverUsage();
    return 0;
  }
  if (argc != 1) {
    std::cerr << "korvex-backup-driver: unexpected argument \"" << argv[1]
              << "\"\n"
              << bench::DriverUsage();
    return bench::kDriverUsageExitCode;
  }
  auto drives = NewSimulatedDriveBackend();
  auto files = posix::NewPosixFileSystem();
  auto settings = posix::OpenMachineSettingsStore();
  auto processes = posix::NewHostProcesses();
  auto clock = NewSystemLocalClock();
  if (!files || !settings || !processes || !clock) {
    std::cerr << "korvex-backup-driver: cannot open the machine root\n";
    return 2;
  }
  PanelLibrary library(files.get(), drives.get());
  // The progress is published as the service publishes it, so that the
  // run pays for it; nobody reads it here, so the objects go at the end.
  posix::PosixNamedObjects objects(posix::KorvexRootNamespace());
  bench::DriverReport report;
  {
    CopyProgressChannel progress(objects);
    StatusChannel status(objects);
    BackupServices services{
        .files = *files,
        .settings = *settings,
        .clock = *clock,
        .path_rules = PathRules::ForThisMachine(),
        .data_folder = DataFilePath(*files, L"\\Korvex\\ZUV\\"),
        .computer_name = processes->ComputerName(),
        .device_scan = LibraryDeviceScan(library),
        .progress_channel = &progress,
        .status_channel = &status,
    };
    report = bench::RunOneBackup(services, *processes);
  }
  objects.RemoveAll();
  std::cout << bench::FormatDriverReport(report);
  return bench::DriverExitCode(report);
}
