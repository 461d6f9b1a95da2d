// manager-standin: stands for the outside manager application
// ("ManagerApp\korutilities.exe") in tests and the demo. It records every
// start with its command line before anything else, then acts as the
// manager application would, as far as the suite can see:
//   -backupNow SERIAL   asks the backup service for a backup of its backup
//                       set (the command "")
//   -unlock SERIAL      unlocks the simulated drive
//   -syncnow SERIAL     recorded only
//   -syncreplace N, -syncdest
//                       answers with the next line of the scripted queue
//   --help
#ifndef KORVEX_TOOLS_MANAGER_STANDIN_H_
#define KORVEX_TOOLS_MANAGER_STANDIN_H_

#include <functional>
#include <string>
#include <string_view>

#include "devices/simulated/simulated_drives.h"
#include "platform/command_bus.h"
#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex {

// The files under $KORVEX_ROOT/run: the record of starts, and the queue of
// scripted answers. A queue line is "KEY<TAB>VALUE<TAB>NUMBER": the
// stand-in writes NUMBER as a REG_DWORD into VALUE of HKEY_LOCAL_MACHINE
// KEY, as the user's choice in the manager application's prompt.
inline constexpr std::string_view kManagerLogName = "manager.log";
inline constexpr std::string_view kManagerAnswersName = "manager.answers";

struct ManagerStandinHost {
  CommandBus* bus = nullptr;
  SimulatedDrives* drives = nullptr;
  SettingsStore* settings = nullptr;
  // Appends one line to the record of starts.
  std::function<void(const std::string& line)> record;
  // Takes the next scripted answer; false when none is queued.
  std::function<bool(std::string* line)> next_answer;
};

inline constexpr int kManagerOk = 0;
inline constexpr int kManagerFailed = 1;
inline constexpr int kManagerUsage = 2;

// How long a backup request waits for the service (started on demand).
inline constexpr uint32_t kBackupRequestTimeoutMs = 30000;

// Runs the stand-in with its whole command line (arguments joined with
// blanks); `out` receives the help text. Returns the exit status.
int RunManagerStandin(std::wstring_view command_line,
                      const ManagerStandinHost& host, std::string* out);

std::string ManagerStandinUsage();

}  // namespace korvex

#endif  // KORVEX_TOOLS_MANAGER_STANDIN_H_
