// What korback does for each command: sends the command text to the
// backup service over the message bus, and for "backup --wait" and
// "status" reads what the service publishes: "backupInProgress", its run
// counts "RunsStarted" and "RunsFinished", "LastBkStat" and "DevName", the
// progress record and "nextBackup.txt".
//
// Following a backup: another run may be under way when the request goes
// out, and the outcome of the last run is still there, so korback waits
// for the first run that starts after its request, shows that run's
// progress until the service counts it finished, and reports the outcome
// that run announced (run_report.h), or, without that signal, the one it
// wrote. It watches the service on the bus from before the request: the
// service's signals wake it the moment a run starts or ends, and when the
// process that took the request leaves the bus (killed, crashed) the run
// can never finish, so korback says so at once. It only reads the
// progress record: the record's event belongs to the manager application,
// and taking it would steal the manager's wake-up.
#ifndef KORVEX_TOOLS_KORBACK_CLIENT_H_
#define KORVEX_TOOLS_KORBACK_CLIENT_H_

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "backup_service/drive_locator.h"
#include "platform/command_bus.h"
#include "platform/file_system.h"
#include "platform/service_installer.h"
#include "platform/settings_store.h"
#include "shared/progress_records.h"
#include "shared/walk_channel.h"
#include "tools/korback_options.h"

namespace korvex {

// Exit codes of korback.
inline constexpr int kKorbackSucceeded = 0;
inline constexpr int kKorbackBackupFailed = 1;
inline constexpr int kKorbackUsageError = 2;
inline constexpr int kKorbackUnreachable = 3;
// The service left the bus during the followed run.
inline constexpr int kKorbackServiceStopped = 4;
// A settings file (backup set, schedule, history maximum) could not be
// read or written; it is as it was.
inline constexpr int kKorbackSettingsUnwritable = 5;

// How long a command waits for the service's answer, which includes the
// bus starting the service.
inline constexpr uint32_t kKorbackCallTimeoutMs = 30000;

struct KorbackHost {
  // Each must outlive the call.
  CommandBus& bus;
  SettingsStore& settings;
  FileSystem& files;
  std::ostream& out;
  std::ostream& err;
  // The service data folder, "C:\ProgramData\Korvex\ZUV\".
  std::wstring data_folder;
  // The progress record of the running backup; false when it cannot be
  // read.
  std::function<bool(ProgressRecord*)> read_progress;
  // The walk's counts of the running backup (shared/walk_channel.h); empty
  // or false when they cannot be read: the progress line then has no total.
  std::function<bool(WalkRecord*)> read_walk{};
  // A terminal gets a live progress line of that width; other outputs get
  // plain lines.
  bool terminal = false;
  int columns = 80;
  // How often the progress is redrawn and the service's state read again
  // while a run is followed; the service's signals wake korback in
  // between, and without them this is how soon an end is seen.
  std::chrono::milliseconds poll_interval{25};
  // How long the signal with a run's outcome may come after the run is
  // counted finished.
  std::chrono::milliseconds outcome_wait{1000};

  // For versions, restore, log, status, set, schedule and keep:
  // The attached drives, for a drive that the backup set names by its
  // serial number, and the computer's name, for its default folder.
  DeviceScan device_scan{};
  std::wstring computer_name{};
  // A host path (absolute, or relative to the current folder) as the
  // namespace shows it; nullopt when it cannot.
  std::function<std::optional<std::wstring>(std::wstring_view)>
      windows_path_of_host{};
  // A Windows path as a host path, for people to read; nullopt when the
  // namespace does not map it.
  std::function<std::optional<std::string>(std::wstring_view)> host_path{};
  // The time now (UTC); empty: the system clock.
  std::function<FileTime()> now{};
  // Whether the service manager starts the service with the system; empty:
  // it cannot tell.
  std::function<ServiceStartup()> service_startup{};
  // For the commands that edit the settings (set, schedule, keep): the
  // prefix that the mounts file gives a file system named "UUID=..." or
  // "LABEL=..." (see backup_set_context.h).
  std::function<std::optional<std::wstring>(std::wstring_view)>
      prefix_for_identity{};
};

// A path as the command line gives it: a Windows path ("Z:\home\ann",
// "\\server\share\x"; '/' taken for '\') as it is, any other text as a
// host path. nullopt when the namespace cannot show it.
std::optional<std::wstring> PathArgument(const KorbackHost& host,
                                         std::wstring_view argument);

// A Windows path for people to read: its host path where the namespace
// maps it ("/home/ann/notes.txt"), else the Windows path.
std::string DisplayPath(const KorbackHost& host, std::wstring_view path);

// Sends one command text to the service; the exit code (the reason on
// standard error when it cannot be sent).
int SendKorbackCommand(KorbackHost& host, std::wstring_view text);

// Runs the command and returns the exit code.
int RunKorback(const KorbackOptions& options, KorbackHost& host);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_CLIENT_H_
