// manager-standin: the manager application's stand-in. See --help.
#include <cstdio>

#include "devices/simulated/simulated_drive_backend.h"
#include "platform/command_line.h"
#include "platform/posix/run_files.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/posix/sqlite_settings_store.h"
#include "tools/manager_standin.h"

int main(int argc, char** argv) {
  auto bus = korvex::posix::NewSystemCommandBus();
  auto drives = korvex::NewSimulatedDriveBackend();
  auto settings = korvex::posix::OpenMachineSettingsStore();
  korvex::ManagerStandinHost host{
      bus.get(), &drives->Store(), settings.get(),
      [](const std::string& line) {
        korvex::posix::AppendRunLine(korvex::kManagerLogName, line);
      },
      [](std::string* line) {
        return korvex::posix::TakeRunLine(korvex::kManagerAnswersName, line) ==
               korvex::kErrorSuccess;
      }};
  std::string out;
  const int status = korvex::RunManagerStandin(
      korvex::WholeCommandLine(argc, argv), host, &out);
  std::fputs(out.c_str(), stdout);
  return status;
}
