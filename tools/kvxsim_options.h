// The command line of kvxsim, the drive simulator:
//   kvxsim attach --serial S [--product P] [--revision R] [--capacity GB]
//                 [--volume E:NTFS]... [--flag NAME[=0|1]]... [--interfaces N]
//   kvxsim detach S
//   kvxsim list
//   kvxsim set S [--flag NAME[=0|1]]... [panel options] [--action TEXT]
//   kvxsim press S
//   kvxsim mirror-fail S [--clear]
//   kvxsim panel-input S VALUE
//   kvxsim hid-report S BYTE...
//   kvxsim hid-attach NAME [--manufacturer M] [--serial-string T]
//   kvxsim hid-detach NAME
//   kvxsim usage S [--dump FILE | --load FILE]
//   kvxsim console [ID]
//   kvxsim broadcast S [--code N] [--name TEXT] [--type N] [--raw FILE]
//   kvxsim --help
#ifndef KORVEX_TOOLS_KVXSIM_OPTIONS_H_
#define KORVEX_TOOLS_KVXSIM_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/simulated/simulated_drives.h"

namespace korvex {

enum class KvxsimVerb {
  kHelp,
  kAttach,
  kDetach,
  kList,
  kSet,
  kPress,
  kMirrorFail,
  kPanelInput,
  kHidReport,
  kHidAttach,
  kHidDetach,
  kConsole,
  kUsage,
  kBroadcast,
};

struct KvxsimFlagSetting {
  std::string name;  // one of kSimulatedFlagNames
  bool value = true;

  friend bool operator==(const KvxsimFlagSetting&,
                         const KvxsimFlagSetting&) = default;
};

struct KvxsimCommand {
  KvxsimVerb verb = KvxsimVerb::kHelp;
  std::wstring serial;
  // Given on the command line; what is not given keeps its stored value
  // (or the default for a new drive).
  std::optional<std::wstring> product;
  std::optional<std::wstring> revision;
  std::optional<double> capacity_gb;
  std::optional<uint32_t> interfaces;
  std::vector<SimulatedVolume> volumes;  // empty: keep the stored ones
  std::vector<KvxsimFlagSetting> flags;  // applied in order
  // The button interfaces (--panel 1394|hid|both|none) and their options.
  std::optional<bool> front_panel_1394;
  std::optional<bool> hid;
  std::optional<bool> old_driver;
  std::optional<std::wstring> hid_manufacturer;  // empty: none
  std::optional<std::wstring> hid_serial;        // empty: the drive's serial
  // The usage record's security device (--no-security-device[=0|1]) and
  // its failures (--fail usage-read|usage-write|none).
  std::optional<bool> no_security_device;
  std::optional<bool> fail_usage_read;
  std::optional<bool> fail_usage_write;
  // usage: write the record's 512 bytes to this file, or store the 512
  // bytes of this file as the record (host paths).
  std::string dump_file;
  std::string load_file;
  // The button's action text (empty: none configured).
  std::optional<std::wstring> action;
  bool clear = false;           // mirror-fail --clear
  uint32_t panel_value = 0;     // panel-input
  std::vector<uint8_t> report;  // hid-report
  std::wstring manufacturer;    // hid-attach
  std::wstring serial_string;   // hid-attach
  // console: the session that gets the console (0: none); none given:
  // print the one that has it.
  std::optional<uint32_t> console_session;
  // broadcast: the fields of the driver's data block, each defaulting to a
  // valid press of the drive; or a file whose bytes are the whole block.
  uint32_t broadcast_code = 0x402;
  std::string broadcast_name = "KVX\\Event";
  uint32_t broadcast_type = 0;
  std::string broadcast_raw;  // a file name; empty: none
};

// Limits that the drive record imposes, in UTF-16 units.
inline constexpr size_t kKvxsimMaxSerial = 20;
inline constexpr size_t kKvxsimMaxProduct = 17;
inline constexpr size_t kKvxsimMaxRevision = 7;

// Parses the arguments after the program name (UTF-8). On failure returns
// false with `error` telling what is wrong, in one line.
bool ParseKvxsimCommand(const std::vector<std::string>& args,
                        KvxsimCommand* command, std::string* error);

// A serial number as the drives carry it: trimmed of blanks, 1 to 20
// characters, none of them a control character or one of \ / : * ? " < >
// |, and not starting with '.'. Returns false with `error` otherwise.
bool ParseKvxsimSerial(std::string_view text, std::wstring* serial,
                       std::string* error);

// "E:NTFS", "f:fat32", "G:0x0B": a letter, ':' and NTFS (0x07), FAT32
// (0x0C) or a partition type byte in hex (1 to FF).
bool ParseKvxsimVolume(std::string_view text, SimulatedVolume* volume,
                       std::string* error);

// The text of --help.
std::string KvxsimUsage();

}  // namespace korvex

#endif  // KORVEX_TOOLS_KVXSIM_OPTIONS_H_
