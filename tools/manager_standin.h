// manager-standin: stands for the outside manager application
// ("ManagerApp\korutilities.exe") in tests and the demo. It records every
// start with its command line before anything else, then acts as the
// manager application would, as far as the suite can see:
//   -backupNow SERIAL   asks the backup service for a backup of its backup
//                       set (the command "")
//   -unlock SERIAL      unlocks the simulated drive, unless told to keep
//                       drives locked ($KORVEX_MANAGER_KEEP_LOCKED)
//   -format             records the request, nothing more
//   -syncnow SERIAL     makes the drive's first volume the sync drive
//                       ("ActiveDrive", "KorSyncState" 1) and starts
//                       KorSync without waiting for it
//   -syncreplace N, -syncdest
//                       records the folder of the sync's question (from
//                       its prompt channel) and answers as the next
//                       scripted line says (manager_script.h)
//   --help
#ifndef KORVEX_TOOLS_MANAGER_STANDIN_H_
#define KORVEX_TOOLS_MANAGER_STANDIN_H_

#include <functional>
#include <string>
#include <string_view>

#include "devices/simulated/simulated_drives.h"
#include "platform/clock.h"
#include "platform/command_bus.h"
#include "platform/file_system.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex {

// The files under $KORVEX_ROOT/run: the record of starts, and the queue of
// scripted answers, one line per question, taken first to last. A line is
// a script (manager_script.h), or, as before, "KEY<TAB>VALUE<TAB>NUMBER":
// NUMBER written as a REG_DWORD into VALUE of HKEY_LOCAL_MACHINE KEY.
inline constexpr std::string_view kManagerLogName = "manager.log";
inline constexpr std::string_view kManagerAnswersName = "manager.answers";
// The script for a question when the queue holds no line.
inline constexpr char kManagerScriptVariable[] = "KORVEX_MANAGER_SCRIPT";
// Set and not empty: -unlock leaves the drive locked (a user who cancels
// the password prompt).
inline constexpr char kKeepLockedVariable[] = "KORVEX_MANAGER_KEEP_LOCKED";
// KorSync's program file for -syncnow, when it is not "KorSync" beside the
// stand-in's own program file.
inline constexpr char kSyncProgramVariable[] = "KORVEX_SYNC_PROGRAM";

struct ManagerStandinHost {
  CommandBus* bus = nullptr;
  SimulatedDrives* drives = nullptr;
  SettingsStore* settings = nullptr;
  NamedObjects* objects = nullptr;
  FileSystem* files = nullptr;
  Processes* processes = nullptr;
  Clock* clock = nullptr;
  // Appends one line to the record of starts.
  std::function<void(const std::string& line)> record;
  // Takes the next scripted line; false when none is queued.
  std::function<bool(std::string* line)> next_answer;
  // The script when the queue is empty ($KORVEX_MANAGER_SCRIPT); empty:
  // none.
  std::string default_script;
  // KorSync's program file ($KORVEX_SYNC_PROGRAM); empty: "KorSync" in
  // the folder of the stand-in's own program file.
  std::wstring sync_program;
  // -unlock leaves the drive locked ($KORVEX_MANAGER_KEEP_LOCKED).
  bool keep_locked = false;
  // Never returns in the program: a "hang" script. Tests return.
  std::function<void()> wait_forever;
  // The simulated session it was started in ($KORVEX_SESSION_ID); empty:
  // none. Each start's line names it, so that a test sees which user's
  // monitor started it.
  std::string session;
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
