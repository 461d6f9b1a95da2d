// korsyncctl: what the folder sync does and what it waits for (see
// korsyncctl --help).
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "devices/simulated/simulated_drive_backend.h"
#include "fileops/path_rules.h"
#include "platform/clock.h"
#include "platform/posix/flock_instance_lock.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/run_files.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "sync/run_status.h"
#include "tools/korsyncctl.h"

// Decodes each command-line argument from UTF-8, builds the host services for this machine (a file
// system over a simulated drive backend, the machine settings store, a flock-based instance lock
// and a steady clock) and hands them to RunKorSyncCtl, whose exit code it returns. The host also
// carries the path rules, a wall clock in whole seconds since the epoch, a reader of the run
// status file capped at kRunStatusMaxBytes, and whether standard output is a terminal and how wide
// it is. If the file system or the settings store fails to open, it reports on stderr and exits
// with kKorSyncCtlNo before any command runs. drives is declared first, so it is destroyed after
// files, which holds only its raw pointer.
int main(int argc, char** argv) {
  using namespace korvex;
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(DecodeUtf8(argv[i]));
  auto drives = NewSimulatedDriveBackend();
  auto files = posix::NewPosixFileSystem(drives.get());
  auto settings = posix::OpenMachineSettingsStore();
  auto lock = posix::NewFlockInstanceLock();
  auto clock = NewSteadyClock();
  if (!files || !settings) {
    std::cerr << "korsyncctl: cannot open the machine root\n";
    return kKorSyncCtlNo;
  }
  const PathRules rules = PathRules::ForThisMachine();
  const KorSyncCtlHost host{
      .files = *files,
      .settings = *settings,
      .lock = *lock,
      .clock = *clock,
      .path_rules = rules,
      .wall_clock =
          [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .read_run_status =
          [](std::string* text) {
            return posix::ReadRunFile(kRunStatusFileName, kRunStatusMaxBytes,
                                      text);
          },
      .terminal = StandardOutputIsTerminal(),
      .columns = StandardOutputColumns(),
  };
  return RunKorSyncCtl(arguments, host, std::cout, std::cerr);
}
