// KorBackServiceInt: the backup service. "-RegServer" and "-Service"
// register it, "-UnregServer" removes it; without a switch it runs and
// serves the command method on the message bus.
//
// Test seam: KORVEX_TEST_LOCAL_TIME ("YYYY-MM-DD HH:MM:SS") starts the
// service's local clock at that time, from where it runs on at the real
// pace, so that a process test chooses the time of day its schedule meets.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "backup_service/backup_job.h"
#include "backup_service/backup_services.h"
#include "backup_service/drive_locator.h"
#include "backup_service/job_controller.h"
#include "backup_service/local_clock.h"
#include "backup_service/path_utilities.h"
#include "backup_service/service_module.h"
#include "devices/simulated/simulated_drive_backend.h"
#include "fileops/path_rules.h"
#include "panelio/panel_library.h"
#include "platform/command_line.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_message_box.h"
#include "platform/posix/posix_named_objects.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/stderr_debug_output.h"
#include "platform/posix/syslog_event_log.h"
#include "platform/posix/systemd_service_control.h"
#include "platform/posix/systemd_service_installer.h"
#include "platform/qt/session_message_box.h"
#include "shared/progress_channel.h"
#include "shared/walk_channel.h"

int main(int argc, char** argv) {
  using namespace korvex;
  if (!posix::EnsureMachineRoot()) {
    std::perror("KorBackServiceInt: cannot make the machine root");
    return 1;
  }
  auto drives = NewSimulatedDriveBackend();
  auto files = posix::NewPosixFileSystem(drives.get());
  auto settings = posix::OpenMachineSettingsStore();
  auto processes = posix::NewHostProcesses(drives.get());
  std::unique_ptr<LocalClock> clock = NewSystemLocalClock();
  if (const char* start = std::getenv("KORVEX_TEST_LOCAL_TIME")) {
    std::optional<LocalTime> start_time = ParseLocalTime(start);
    if (!start_time) {
      std::cerr << "KorBackServiceInt: KORVEX_TEST_LOCAL_TIME is not "
                   "\"YYYY-MM-DD HH:MM:SS\"\n";
      return 1;
    }
    clock = NewRunningLocalClock(*start_time);
  }
  if (!files || !settings || !processes || !clock) {
    std::cerr << "KorBackServiceInt: cannot open the machine root\n";
    return 1;
  }
  PanelLibrary library(files.get(), drives.get());
  auto installer = posix::NewSystemdServiceInstaller();
  auto bus = posix::NewSystemCommandBus();
  auto control = posix::NewSystemdServiceControl();
  auto event_log = posix::NewSyslogEventLog();
  auto debug = posix::NewDebugOutput();
  // The registration's messages, shown from this thread: a Qt box when the
  // installing user has a display, made only when one is shown.
  auto message_box =
      qt::NewSessionMessageBox("KorBackServiceInt", posix::NewMessageBox());

  // The channels through which the manager application follows a run;
  // they live as long as the service.
  posix::PosixNamedObjects objects(posix::KorvexRootNamespace());
  CopyProgressChannel progress(objects);
  StatusChannel status(objects);
  WalkChannel walk(objects);

  const std::wstring data_folder = DataFilePath(*files, L"\\Korvex\\ZUV\\");
  const std::wstring computer_name = processes->ComputerName();
  auto job = std::make_unique<BackupJob>(BackupServices{
      .files = *files,
      .settings = *settings,
      .clock = *clock,
      .path_rules = PathRules::ForThisMachine(),
      .data_folder = data_folder,
      .computer_name = computer_name,
      .device_scan = LibraryDeviceScan(library),
      .progress_channel = &progress,
      .status_channel = &status,
      .walk_channel = &walk,
  });
  JobController job_controller(
      JobControllerServices{.files = *files,
                            .clock = *clock,
                            .event_log = *event_log,
                            .debug = *debug,
                            .data_folder = data_folder,
                            .device_scan = LibraryDeviceScan(library),
                            .computer_name = computer_name,
                            .settings = settings.get()},
      std::move(job));
  ServiceModule module({.settings = *settings,
                        .processes = *processes,
                        .installer = *installer,
                        .bus = *bus,
                        .control = *control,
                        .event_log = *event_log,
                        .debug = *debug,
                        .message_box = *message_box,
                        .standard_output = std::cout,
                        .standard_error = std::cerr},
                       job_controller);
  return module.Run(WholeCommandLine(argc, argv));
}
