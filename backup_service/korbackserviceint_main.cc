// KorBackServiceInt: the backup service. "-RegServer" and "-Service"
// register it, "-UnregServer" removes it; without a switch it runs and
// serves the command method on the message bus.
#include <iostream>

#include "backup_service/service_module.h"
#include "backup_service/standin_command_sink.h"
#include "platform/command_line.h"
#include "platform/posix/posix_message_box.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/stderr_debug_output.h"
#include "platform/posix/syslog_event_log.h"
#include "platform/posix/systemd_service_control.h"
#include "platform/posix/systemd_service_installer.h"

int main(int argc, char** argv) {
  using namespace korvex;
  auto settings = posix::OpenMachineSettingsStore();
  auto processes = posix::NewHostProcesses();
  auto installer = posix::NewSystemdServiceInstaller();
  auto bus = posix::NewSystemCommandBus();
  auto control = posix::NewSystemdServiceControl();
  auto event_log = posix::NewSyslogEventLog();
  auto debug = posix::NewDebugOutput();
  auto message_box = posix::NewMessageBox();
  StandInCommandSink job_controller(*debug);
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
