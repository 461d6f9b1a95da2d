// What kvxsim does with a parsed command.
#ifndef KORVEX_TOOLS_KVXSIM_COMMANDS_H_
#define KORVEX_TOOLS_KVXSIM_COMMANDS_H_

#include <functional>
#include <set>
#include <string>

#include "devices/simulated/simulated_device_nodes.h"
#include "devices/simulated/simulated_drives.h"
#include "platform/settings_store.h"
#include "tools/kvxsim_options.h"

namespace korvex {

inline constexpr int kKvxsimOk = 0;
inline constexpr int kKvxsimRefused = 1;
inline constexpr int kKvxsimUsage = 2;

struct KvxsimHost {
  SimulatedDrives* drives = nullptr;
  // Letters the namespace gives to something other than a simulated drive
  // (the defaults C: and Z:, the mounts file), uppercase.
  std::function<std::set<wchar_t>()> namespace_letters;
  // The drives' device interfaces and stray HID devices.
  SimulatedDeviceNodes* nodes = nullptr;
  // Where the buttons' action texts live.
  SettingsStore* settings = nullptr;
  // The simulated console: give it to a session (0: none), or read which
  // session has it.
  std::function<Win32Error(uint32_t session)> set_console;
  std::function<Win32Error(uint32_t* session)> get_console;
  // The bytes of a file named on the command line (broadcast --raw), at
  // most `limit`: 13 when it holds more.
  std::function<Win32Error(const std::string& file, size_t limit,
                           std::string* bytes)>
      read_file = nullptr;
  // Writes a file named on the command line (usage --dump), whole.
  std::function<Win32Error(const std::string& file, const std::string& bytes)>
      write_file = nullptr;
};

// The lines of `kvxsim usage S` for the 512 bytes of a usage record: each
// field decoded, texts within their fields, and whether the checksums are
// valid.
std::string DescribeUsageRecord(std::string_view bytes);

// Runs `command`; what the user should read goes to `out` (results) and
// `err` (one line per problem, starting "kvxsim: "). Returns the exit
// status.
int RunKvxsimCommand(const KvxsimCommand& command, const KvxsimHost& host,
                     std::string* out, std::string* err);

// The line of `kvxsim list` for one drive, with its newline.
std::string KvxsimListLine(const SimulatedDrive& drive);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KVXSIM_COMMANDS_H_
