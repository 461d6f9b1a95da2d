// manager-standin: the manager application's stand-in. See --help.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "devices/simulated/simulated_drive_backend.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/named_objects.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/run_files.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/text.h"
#include "tools/manager_standin.h"

namespace {

// Returns the variable's value, or an empty string when it is unset, so unset and set-to-empty
// read alike; keep_locked turns on for any non-empty value.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// The file system and the process service are both given the drive backend, and host.drives points
// into that backend's store, so all three work on the same simulated drives for the whole run.
int main(int argc, char** argv) {
  auto bus = korvex::posix::NewSystemCommandBus();
  auto drives = korvex::NewSimulatedDriveBackend();
  auto settings = korvex::posix::OpenMachineSettingsStore();
  auto objects = korvex::NewHostNamedObjects();
  auto files = korvex::posix::NewPosixFileSystem(drives.get());
  auto processes = korvex::posix::NewHostProcesses(drives.get());
  auto clock = korvex::NewSteadyClock();
  const korvex::ManagerStandinHost host{
      .bus = bus.get(),
      .drives = &drives->Store(),
      .settings = settings.get(),
      .objects = objects.get(),
      .files = files.get(),
      .processes = processes.get(),
      .clock = clock.get(),
      .record =
          [](const std::string& line) {
            korvex::posix::AppendRunLine(korvex::kManagerLogName, line);
          },
      .next_answer =
          [](std::string* line) {
            return korvex::posix::TakeRunLine(korvex::kManagerAnswersName,
                                              line) == korvex::kErrorSuccess;
          },
      .default_script = Variable(korvex::kManagerScriptVariable),
      .sync_program =
          korvex::DecodeUtf8(Variable(korvex::kSyncProgramVariable)),
      .keep_locked = !Variable(korvex::kKeepLockedVariable).empty(),
      .wait_forever =
          [] {
            // A handled signal returns from pause(), so the loop pauses again; only a signal that
            // ends the process stops the wait.
            for (;;) ::pause();
          },
      .session = Variable("KORVEX_SESSION_ID"),
  };
  std::string out;
  const int status = korvex::RunManagerStandin(
      korvex::WholeCommandLine(argc, argv), host, &out);
  // The help text is printed only after the run returns, and the run's status becomes the exit
  // status.
  std::fputs(out.c_str(), stdout);
  return status;
}
