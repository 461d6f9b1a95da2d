// KorSync: the folder sync. Its only switches are the stop switches
// (sync/stop_switches.h); without one it runs until the registry, a stop
// switch, SIGTERM or SIGINT stops it, and always exits with 0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devices/simulated/simulated_drive_backend.h"
#include "fileops/path_rules.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/named_objects.h"
#include "platform/posix/flock_instance_lock.h"
#include "platform/posix/freedesktop_trash.h"
#include "platform/posix/host_sessions.h"
#include "platform/posix/inotify_directory_watch.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/run_files.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/stderr_debug_output.h"
#include "platform/posix/syslog_event_log.h"
#include "platform/posix/systemd_service_control.h"
#include "sync/run_status.h"
#include "sync/run_status_report.h"
#include "sync/sync_pass_runner.h"
#include "sync/sync_program.h"

int main(int argc, char** argv) {
  using namespace korvex;
  SyncRunFlags flags;
  // First, before any thread starts: SIGTERM and SIGINT stop the run as
  // the run monitor does.
  auto control = posix::NewSystemdServiceControl();
  std::unique_ptr<ControlRegistration> signals;
  control->RegisterControlHandler([&flags](uint32_t) { flags.RequestStop(); },
                                  &signals);
  auto event_log = posix::NewSyslogEventLog();
  if (!posix::EnsureMachineRoot()) {
    event_log->ReportError(L"KorSync", L"cannot make the machine root");
    return 0;
  }
  auto drives = NewSimulatedDriveBackend();
  auto files = posix::NewPosixFileSystem(drives.get());
  auto settings = posix::OpenMachineSettingsStore();
  auto processes = posix::NewHostProcesses(drives.get());
  auto sessions = posix::NewHostSessions();
  auto objects = NewHostNamedObjects();
  auto clock = NewSteadyClock();
  auto debug = posix::NewDebugOutput();
  auto lock = posix::NewFlockInstanceLock();
  if (!files || !settings || !processes || !sessions || !objects) {
    event_log->ReportError(L"KorSync", L"cannot open the machine root");
    return 0;
  }
  RunStatusReport status(
      *clock,
      [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [](const std::string& text) {
        posix::ReplaceRunFile(kRunStatusFileName, text);
      });
  // The versions that copies from the drive replace go to their owners'
  // trash.
  auto trash = posix::NewFreedesktopTrash(*sessions);
  const PathRules path_rules = PathRules::ForThisMachine();
  auto notification = posix::NewInotifyChangeNotification(drives.get());
  // A smaller change queue, for tests that make it overflow.
  size_t queue_limit = kChangeQueueLimit;
  if (const char* limit = std::getenv("KORSYNC_CHANGE_QUEUE_LIMIT")) {
    queue_limit = std::max<size_t>(1, std::strtoull(limit, nullptr, 10));
  }
  const SyncProgramServices services{
      .app = {.files = *files,
              .settings = *settings,
              .sessions = *sessions,
              .processes = *processes,
              .objects = *objects,
              .clock = *clock,
              .event_log = *event_log,
              .debug = *debug,
              .status = status,
              .path_rules = path_rules,
              .make_pass = TwoWayPassFactory(*trash, *clock),
              .notification = notification.get(),
              .change_queue_limit = queue_limit},
      .lock = *lock,
      .program_path = processes->ProgramPath(),
      .pid = processes->CurrentProcessId(),
  };
  RunSyncProgram(WholeCommandLine(argc, argv), services, flags);
  std::fflush(nullptr);
  return 0;
}
