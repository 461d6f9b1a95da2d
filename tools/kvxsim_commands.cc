/*
 * Carries out a parsed kvxsim command against the simulated drives, their device nodes, the
 * settings store and the simulated console, writing results to `out` and problems to `err`.
 * Commands that change drives (attach, detach, set, press, mirror-fail) run inside one
 * SimulatedDrives::Update change, which works on the list of drives and returns a code; a nonzero
 * code means the store writes nothing, and a Refusal holds the message to show. Only after that
 * change succeeds does RunKvxsimCommand do the work outside the store: the device classes of an
 * attached drive, a button action, and the report of a press. List, console, usage, broadcast and
 * the node commands bypass the change and talk to the store or host directly.
 */
#include "tools/kvxsim_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/device_interfaces.h"
#include "platform/system_error_text.h"
#include "platform/text.h"
#include "shared/driver_interface.h"
#include "shared/usage_record.h"
#include "tools/kvxsim_broadcast.h"

namespace korvex {
namespace {

// The system's sentence for a failed call, with its number for a search.
std::string ErrorText(Win32Error error) {
  // The test shows the form: "Access is denied. (error 5)".
  return EncodeUtf8(SystemErrorText(error)) + " (error " +
         std::to_string(error) + ")";
}

// Used only when a drive is attached for the first time; options given with that attach replace
// them.
constexpr wchar_t kDefaultRevision[] = L"1.00";
constexpr double kDefaultCapacityGb = 500;
// A usage file far larger than a record is refused before it is read whole.
constexpr size_t kUsageFileLimit = 1 << 20;

std::string Narrow(std::wstring_view text) { return EncodeUtf8(text); }

// Keeps only the low byte of the letter, so L'E' gives "E:".
std::string LetterText(wchar_t letter) {
  return std::string(1, static_cast<char>(letter)) + ":";
}

// std::to_chars with no format gives the shortest text that reads back as the same double, so 250
// prints "250" and 465.75 prints "465.75".
std::string FormatNumber(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Joins the drive's letters with `sep`; with `with_file_system` each file system follows its colon
// directly, as in "E:NTFS,F:FAT32". A drive with no volumes gives an empty string.
std::string VolumeList(const SimulatedDrive& drive, std::string_view sep,
                       bool with_file_system) {
  std::string text;
  for (const SimulatedVolume& volume : drive.volumes) {
    if (!text.empty()) text += sep;
    text += LetterText(volume.letter);
    if (with_file_system) text += Narrow(volume.file_system);
  }
  return text;
}

// Each setting is matched against every known flag name and stored through the member pointer, so
// a later setting of the same flag overrides an earlier one and a name matching no known flag
// changes nothing.
void ApplyFlags(const std::vector<KvxsimFlagSetting>& settings,
                SimulatedDriveFlags* flags) {
  for (const KvxsimFlagSetting& setting : settings) {
    for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
      if (flag.name == setting.name) flags->*flag.member = setting.value;
    }
  }
}

// The first drive whose serial matches exactly, attached or not, or drives.end().
std::vector<SimulatedDrive>::iterator FindDrive(
    std::vector<SimulatedDrive>& drives, const std::wstring& serial) {
  return std::find_if(
      drives.begin(), drives.end(),
      [&](const SimulatedDrive& drive) { return drive.serial == serial; });
}

// A refusal inside a change: the message for the user, and a code that
// makes the store write nothing.
struct Refusal {
  std::string message;
  // Returns the code so that a change can end with `return refusal->Refuse(...)`; RunKvxsimCommand
  // shows the message whenever it is not empty.
  Win32Error Refuse(std::string text) {
    message = std::move(text);
    return kErrorInvalidParameter;
  }
};

// The drive the command names; drives.end(), with the refusal made, when
// no such drive is known.
std::vector<SimulatedDrive>::iterator FindKnownDrive(
    const KvxsimCommand& command, std::vector<SimulatedDrive>& drives,
    Refusal* refusal) {
  // Attached and detached drives both count as known.
  auto known = FindDrive(drives, command.serial);
  if (known == drives.end()) {
    refusal->Refuse("no drive with serial number " + Narrow(command.serial) +
                    " is known");
  }
  return known;
}

// Only the options the command gives are applied. The no-security-device option is stored
// inverted, so `--no-security-device=0` turns the security device back on.
void ApplyUsageOptions(const KvxsimCommand& command, SimulatedDrive* drive) {
  if (command.no_security_device) {
    drive->security_device = !*command.no_security_device;
  }
  if (command.fail_usage_read)
    drive->fail_usage_read = *command.fail_usage_read;
  if (command.fail_usage_write) {
    drive->fail_usage_write = *command.fail_usage_write;
  }
}

// Only panel options present in the command replace the stored ones.
void ApplyPanel(const KvxsimCommand& command, SimulatedPanel* panel) {
  if (command.front_panel_1394)
    panel->front_panel_1394 = *command.front_panel_1394;
  if (command.hid) panel->hid = *command.hid;
  if (command.old_driver) panel->old_driver = *command.old_driver;
  if (command.hid_manufacturer)
    panel->hid_manufacturer = *command.hid_manufacturer;
  if (command.hid_serial) panel->hid_serial = *command.hid_serial;
}

// Builds the drive on a copy, so a refusal found late (a taken letter) leaves the list untouched.
// A known detached drive keeps everything the command does not give; a new one needs a product and
// gets the default revision and capacity. Each volume letter must be free of the namespace's own
// letters and of every other attached drive. The attach order is one past the highest of all
// drives, detached ones included: KX1 at 1, KX2 at 2, then KX1 attached again gets 3.
Win32Error Attach(const KvxsimCommand& command, const KvxsimHost& host,
                  std::vector<SimulatedDrive>& drives, Refusal* refusal,
                  std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindDrive(drives, command.serial);
  if (known != drives.end() && known->attached) {
    return refusal->Refuse("drive " + serial + " is attached already");
  }
  SimulatedDrive drive;
  if (known != drives.end()) {
    drive = *known;
  } else {
    if (!command.product) {
      return refusal->Refuse("drive " + serial +
                             " is new: --product is needed");
    }
    drive.serial = command.serial;
    drive.revision = kDefaultRevision;
    drive.capacity_gb = kDefaultCapacityGb;
  }
  if (command.product) drive.product = *command.product;
  if (command.revision) drive.revision = *command.revision;
  if (command.capacity_gb) drive.capacity_gb = *command.capacity_gb;
  if (command.interfaces) drive.interface_count = *command.interfaces;
  if (!command.volumes.empty()) drive.volumes = command.volumes;
  ApplyFlags(command.flags, &drive.flags);
  ApplyPanel(command, &drive.panel);
  ApplyUsageOptions(command, &drive);

  // With no namespace_letters callback no letter is reserved by the namespace.
  const std::set<wchar_t> taken =
      host.namespace_letters ? host.namespace_letters() : std::set<wchar_t>();
  for (const SimulatedVolume& volume : drive.volumes) {
    if (taken.contains(volume.letter)) {
      return refusal->Refuse("letter " + LetterText(volume.letter) +
                             " is already taken in the namespace (C:, Z: "
                             "or the mounts file)");
    }
    for (const SimulatedDrive& other : drives) {
      // Detached drives do not hold their letters, and the drive itself is skipped so its own old
      // volumes never block it.
      if (!other.attached || other.serial == drive.serial) continue;
      for (const SimulatedVolume& theirs : other.volumes) {
        if (theirs.letter == volume.letter) {
          return refusal->Refuse("letter " + LetterText(volume.letter) +
                                 " is already taken by drive " +
                                 Narrow(other.serial));
        }
      }
    }
  }

  uint64_t last_order = 0;
  for (const SimulatedDrive& other : drives) {
    last_order = std::max(last_order, other.attach_order);
  }
  drive.attached = true;
  drive.attach_order = last_order + 1;
  if (known != drives.end()) {
    *known = drive;
  } else {
    drives.push_back(drive);
  }
  // For example "attached KX1 (E:)\n", with ", locked" added when the locked flag is set.
  const std::string volumes = VolumeList(drive, ", ", false);
  *done = "attached " + serial + (volumes.empty() ? "" : " (" + volumes + ")") +
          (drive.flags.locked ? ", locked" : "") + "\n";
  return kErrorSuccess;
}

// Only clears `attached`; the drive's volumes, flags and other state stay stored for the next
// attach.
Win32Error Detach(const KvxsimCommand& command,
                  std::vector<SimulatedDrive>& drives, Refusal* refusal,
                  std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindKnownDrive(command, drives, refusal);
  // FindKnownDrive has already set the message; returning its code keeps the store from writing.
  if (known == drives.end()) return kErrorInvalidParameter;
  if (!known->attached) {
    return refusal->Refuse("drive " + serial + " is not attached");
  }
  known->attached = false;
  *done = "detached " + serial + "\n";
  return kErrorSuccess;
}

// Works on any known drive, attached or detached. The confirmation echoes each flag setting in the
// order given, as in "KX1: poll=0 locked=1", and then the panel, action, security-device and
// failure states that the command touched.
Win32Error SetFlags(const KvxsimCommand& command,
                    std::vector<SimulatedDrive>& drives, Refusal* refusal,
                    std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindKnownDrive(command, drives, refusal);
  if (known == drives.end()) return kErrorInvalidParameter;
  ApplyFlags(command.flags, &known->flags);
  ApplyPanel(command, &known->panel);
  ApplyUsageOptions(command, &*known);
  *done = serial + ":";
  for (const KvxsimFlagSetting& setting : command.flags) {
    *done += " " + setting.name + "=" + (setting.value ? "1" : "0");
  }
  if (command.front_panel_1394) {
    *done += std::string(" 1394=") +
             (known->panel.front_panel_1394 ? "1" : "0") +
             " hid=" + (known->panel.hid ? "1" : "0");
  }
  // The action itself is written to the settings by RunKvxsimCommand after the change is stored.
  if (command.action) *done += " action set";
  if (command.no_security_device) {
    *done +=
        std::string(" security-device=") + (known->security_device ? "1" : "0");
  }
  if (command.fail_usage_read || command.fail_usage_write) {
    *done += std::string(" fail.usage-read=") +
             (known->fail_usage_read ? "1" : "0") +
             " fail.usage-write=" + (known->fail_usage_write ? "1" : "0");
  }
  *done += "\n";
  return kErrorSuccess;
}

// How a press reaches the host: latched for polling, or the report of one
// interface. *via receives which.
enum class PressRoute { kLatched, kFrontPanel, kHid };

// Only chooses the route; the report itself goes out in SendPress once the store has accepted the
// change. The poll flag wins over any panel, and 1394 wins over HID. A latched press is counted in
// the drive's state; other routes return success with the drives unchanged.
Win32Error Press(const KvxsimCommand& command,
                 std::vector<SimulatedDrive>& drives, Refusal* refusal,
                 PressRoute* route) {
  const std::string serial = Narrow(command.serial);
  auto known = FindDrive(drives, command.serial);
  if (known == drives.end() || !known->attached) {
    return refusal->Refuse("drive " + serial + " is not attached");
  }
  // A polled drive reports its button only through the status page.
  if (known->flags.poll) {
    ++known->latched_presses;
    *route = PressRoute::kLatched;
  } else if (known->panel.front_panel_1394) {
    *route = PressRoute::kFrontPanel;
  } else if (known->panel.hid) {
    *route = PressRoute::kHid;
  } else {
    return refusal->Refuse("drive " + serial +
                           " has no button interface (give it --panel or "
                           "--flag poll)");
  }
  return kErrorSuccess;
}

// Without --clear the mirror is marked failed; with it, sound again.
Win32Error MirrorFail(const KvxsimCommand& command,
                      std::vector<SimulatedDrive>& drives, Refusal* refusal,
                      std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindKnownDrive(command, drives, refusal);
  if (known == drives.end()) return kErrorInvalidParameter;
  known->mirror_failed = !command.clear;
  *done = serial + ": mirror " + (command.clear ? "sound" : "failed") + "\n";
  return kErrorSuccess;
}

// The commands that talk to device nodes only, not to the drives' state.
int RunNodeCommand(const KvxsimCommand& command, const KvxsimHost& host,
                   std::string* out, std::string* err) {
  const std::string name = Narrow(command.serial);
  Win32Error error = kErrorSuccess;
  std::string done;
  switch (command.verb) {
    case KvxsimVerb::kPanelInput:
      error = host.nodes->SendPanelInput(command.serial, command.panel_value);
      done = "sent panel input to " + name + "\n";
      break;
    case KvxsimVerb::kHidReport:
      error = host.nodes->SendHidReport(command.serial, command.report);
      done = "sent a report to " + name + "\n";
      break;
    case KvxsimVerb::kHidAttach:
      error = host.nodes->AttachStrayHid(
          {command.serial, command.manufacturer, command.serial_string});
      done = "attached HID device " + name + "\n";
      break;
    case KvxsimVerb::kHidDetach:
      error = host.nodes->DetachStrayHid(command.serial);
      done = "detached HID device " + name + "\n";
      break;
    default:
      error = kErrorInvalidFunction;
  }
  if (error == kErrorSuccess) {
    *out += done;
    return kKvxsimOk;
  }
  // File-not-found and already-exists get their own messages; every other code shows the system's
  // text.
  if (error == kErrorFileNotFound) {
    *err += "kvxsim: " + name + " presents no such interface now\n";
  } else if (error == kErrorAlreadyExists) {
    *err += "kvxsim: a HID device named " + name + " is attached already\n";
  } else {
    *err += "kvxsim: cannot reach the device: " + ErrorText(error) + "\n";
  }
  return kKvxsimRefused;
}

// Names of the set flags in the table's order, comma-joined, or "-" when none is set.
std::string FlagList(const SimulatedDriveFlags& flags) {
  std::string text;
  for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
    if (!(flags.*flag.member)) continue;
    if (!text.empty()) text += ",";
    text += flag.name;
  }
  return text.empty() ? "-" : text;
}

// Loads again only to collect the problems; the drives read are dropped.
void ReportProblems(SimulatedDrives& store, std::string* err) {
  std::vector<SimulatedDrive> drives;
  std::vector<std::string> problems;
  store.Load(&drives, &problems);
  for (const std::string& problem : problems) {
    *err += "kvxsim: unreadable drive state: " + problem + "\n";
  }
}

// An empty action deletes the serial's value under the actions key, and a value already missing
// counts as success. Otherwise the key is created first, so the first action written also makes
// the key, and then the text is stored under the serial. With no settings store this returns
// not-supported.
Win32Error WriteAction(const KvxsimCommand& command, SettingsStore* settings) {
  if (settings == nullptr) return kErrorNotSupported;
  if (command.action->empty()) {
    const Win32Error error = settings->DeleteValue(
        RegistryHive::kLocalMachine, kButtonActionsKey, command.serial);
    return error == kErrorFileNotFound ? kErrorSuccess : error;
  }
  if (Win32Error error = settings->CreateKey(RegistryHive::kLocalMachine,
                                             kButtonActionsKey, nullptr)) {
    return error;
  }
  return settings->WriteString(RegistryHive::kLocalMachine, kButtonActionsKey,
                               command.serial, *command.action);
}

// The report of a press on a button interface: a 1394 panel value, or a
// HID report with the button down and then up again.
int SendPress(const KvxsimCommand& command, const KvxsimHost& host,
              PressRoute route, std::string* out, std::string* err) {
  const std::string serial = Narrow(command.serial);
  Win32Error error = kErrorSuccess;
  std::string how;
  switch (route) {
    case PressRoute::kLatched:
      how = "latched for polling";
      break;
    case PressRoute::kFrontPanel:
      error = host.nodes->SendPanelInput(command.serial, kPanelInputButton);
      how = "1394 front panel";
      break;
    case PressRoute::kHid: {
      const uint8_t down[] = {0x01, kHidButtonPressed};
      const uint8_t up[] = {0x01, 0x00};
      error = host.nodes->SendHidReport(command.serial, down);
      if (error == kErrorSuccess) {
        error = host.nodes->SendHidReport(command.serial, up);
      }
      how = "HID";
      break;
    }
  }
  if (error != kErrorSuccess) {
    *err += "kvxsim: cannot report the press of " + serial + ": " +
            ErrorText(error) + "\n";
    return kKvxsimRefused;
  }
  *out += "pressed " + serial + " (" + how + ")\n";
  return kKvxsimOk;
}

// With --raw the block is the bytes of the named file, which must hold from 1 to
// kMaxDeviceEventBytes bytes; without a read_file callback it is refused as not supported.
// Otherwise the block is built by BroadcastBlock.
int RunBroadcastCommand(const KvxsimCommand& command, const KvxsimHost& host,
                        std::string* out, std::string* err) {
  std::vector<uint8_t> block;
  if (!command.broadcast_raw.empty()) {
    std::string bytes;
    Win32Error error = host.read_file
                           ? host.read_file(command.broadcast_raw,
                                            kMaxDeviceEventBytes, &bytes)
                           : kErrorNotSupported;
    if (error == kErrorSuccess && bytes.empty()) error = kErrorInvalidData;
    if (error != kErrorSuccess) {
      *err += "kvxsim: cannot send " + command.broadcast_raw + " (1 to " +
              std::to_string(kMaxDeviceEventBytes) +
              " bytes): " + ErrorText(error) + "\n";
      return kKvxsimRefused;
    }
    block.assign(bytes.begin(), bytes.end());
  } else {
    block = BroadcastBlock(command);
  }
  if (Win32Error error = host.nodes->Broadcast(block)) {
    *err += "kvxsim: cannot broadcast: " + ErrorText(error) + "\n";
    return kKvxsimRefused;
  }
  *out += "broadcast of " + std::to_string(block.size()) + " bytes sent for " +
          Narrow(command.serial) + "\n";
  // A press of a drive that is not there is a case worth sending (the
  // monitor ignores it), but it is more often a mistyped serial number.
  std::vector<SimulatedDrive> drives;
  // The note is only for built blocks, and is skipped when the drives cannot be loaded; the
  // broadcast still counts as sent either way.
  if (command.broadcast_raw.empty() &&
      host.drives->Load(&drives, nullptr) == kErrorSuccess &&
      std::none_of(drives.begin(), drives.end(),
                   [&](const SimulatedDrive& drive) {
                     return drive.attached && drive.serial == command.serial;
                   })) {
    *err += "kvxsim: note: no drive " + Narrow(command.serial) +
            " is attached, so no monitor will act on this broadcast\n";
  }
  return kKvxsimOk;
}

// A session number in the command gives the console to it; without one, the session holding it is
// read. A missing callback leaves the not-supported error. A read prints the bare number, so
// scripts can use it.
int RunConsoleCommand(const KvxsimCommand& command, const KvxsimHost& host,
                      std::string* out, std::string* err) {
  uint32_t session = 0;
  Win32Error error = kErrorNotSupported;
  if (command.console_session) {
    session = *command.console_session;
    if (host.set_console) error = host.set_console(session);
  } else if (host.get_console) {
    error = host.get_console(&session);
  }
  if (error != kErrorSuccess) {
    *err += std::string("kvxsim: cannot ") +
            (command.console_session ? "give the console away"
                                     : "read which session has the console") +
            ": " + ErrorText(error) + "\n";
    return kKvxsimRefused;
  }
  if (!command.console_session) {
    *out += std::to_string(session) + "\n";
  } else if (session == 0) {
    *out += "no session has the console\n";
  } else {
    *out += "session " + std::to_string(session) + " has the console\n";
  }
  return kKvxsimOk;
}

}  // namespace

// Tab-separated: serial, attached or detached, product, revision, capacity, interface count,
// volumes with file systems (or "-"), and flags, as in "KX1\tattached\tTapstone
// III\t1.00\t250\t1\tE:NTFS\tlocked".
std::string KvxsimListLine(const SimulatedDrive& drive) {
  const std::string volumes = VolumeList(drive, ",", true);
  return Narrow(drive.serial) + "\t" +
         (drive.attached ? "attached" : "detached") + "\t" +
         Narrow(drive.product) + "\t" + Narrow(drive.revision) + "\t" +
         FormatNumber(drive.capacity_gb) + "\t" +
         std::to_string(drive.interface_count) + "\t" +
         (volumes.empty() ? "-" : volumes) + "\t" + FlagList(drive.flags) +
         "\n";
}

// With --load the file must hold exactly one record of kDriveBlockBytes before the store is
// touched. The change then either stores that record as the drive's usage block and returns
// success, so the store writes it, or copies the block out and returns kErrorCancelled, so the
// store writes nothing; kErrorCancelled is then treated as success.
int RunUsageCommand(const KvxsimCommand& command, const KvxsimHost& host,
                    std::string* out, std::string* err) {
  const std::string serial = Narrow(command.serial);
  std::string loaded;
  if (!command.load_file.empty()) {
    if (Win32Error error =
            host.read_file(command.load_file, kUsageFileLimit, &loaded)) {
      *err += "kvxsim: cannot read " + command.load_file + ": " +
              ErrorText(error) + "\n";
      return kKvxsimRefused;
    }
    if (loaded.size() != kDriveBlockBytes) {
      *err += "kvxsim: " + command.load_file + " holds " +
              std::to_string(loaded.size()) +
              " bytes, a usage record 512: nothing changed\n";
      return kKvxsimRefused;
    }
  }
  // A drive with no usage block yet shows as a record of all zero bytes.
  std::string record(kDriveBlockBytes, '\0');
  bool found = false;
  const Win32Error error =
      host.drives->Update([&](std::vector<SimulatedDrive>& drives) {
        for (SimulatedDrive& drive : drives) {
          if (drive.serial != command.serial) continue;
          found = true;
          if (!loaded.empty()) {
            drive.blocks[kUsageRecordBlock] = loaded;
            return kErrorSuccess;
          }
          auto block = drive.blocks.find(kUsageRecordBlock);
          if (block != drive.blocks.end()) record = block->second;
          // Read only: nothing to write back.
          return kErrorCancelled;
        }
        // `found` is checked first, so a missing drive is reported as unknown rather than by this
        // code's text.
        return kErrorFileNotFound;
      });
  if (!found) {
    *err += "kvxsim: no drive " + serial + " is known\n";
    return kKvxsimRefused;
  }
  if (error != kErrorSuccess && error != kErrorCancelled) {
    *err +=
        "kvxsim: cannot read or write the drive state: " + ErrorText(error) +
        "\n";
    return kKvxsimRefused;
  }
  if (!loaded.empty()) {
    *out += "stored the usage record of " + serial + " from " +
            command.load_file + "\n";
    return kKvxsimOk;
  }
  // --dump writes the record whole; without it the record is decoded for reading.
  if (!command.dump_file.empty()) {
    if (Win32Error written = host.write_file(command.dump_file, record)) {
      *err += "kvxsim: cannot write " + command.dump_file + ": " +
              ErrorText(written) + "\n";
      return kKvxsimRefused;
    }
    *out += "wrote the usage record of " + serial + " to " + command.dump_file +
            "\n";
    return kKvxsimOk;
  }
  *out += "drive\t" + serial + "\n" + DescribeUsageRecord(record);
  return kKvxsimOk;
}

// Help, list, console, usage, broadcast and the node commands each return before the store's
// change is run; the remaining verbs go through one Update.
int RunKvxsimCommand(const KvxsimCommand& command, const KvxsimHost& host,
                     std::string* out, std::string* err) {
  SimulatedDrives& store = *host.drives;
  if (command.verb == KvxsimVerb::kHelp) {
    *out += KvxsimUsage();
    return kKvxsimOk;
  }
  if (command.verb == KvxsimVerb::kList) {
    std::vector<SimulatedDrive> drives;
    std::vector<std::string> problems;
    const Win32Error error = store.Load(&drives, &problems);
    if (error != kErrorSuccess) {
      *err += "kvxsim: cannot read the drives: " + ErrorText(error) + "\n";
      return kKvxsimRefused;
    }
    for (const SimulatedDrive& drive : drives) *out += KvxsimListLine(drive);
    for (const std::string& problem : problems) {
      *err += "kvxsim: unreadable drive state: " + problem + "\n";
    }
    // The drives that could be read are still listed, but any unreadable one makes the exit status
    // a refusal.
    return problems.empty() ? kKvxsimOk : kKvxsimRefused;
  }

  if (command.verb == KvxsimVerb::kConsole) {
    return RunConsoleCommand(command, host, out, err);
  }
  if (command.verb == KvxsimVerb::kUsage) {
    return RunUsageCommand(command, host, out, err);
  }

  if (command.verb == KvxsimVerb::kBroadcast) {
    return RunBroadcastCommand(command, host, out, err);
  }

  if (command.verb == KvxsimVerb::kPanelInput ||
      command.verb == KvxsimVerb::kHidReport ||
      command.verb == KvxsimVerb::kHidAttach ||
      command.verb == KvxsimVerb::kHidDetach) {
    return RunNodeCommand(command, host, out, err);
  }

  Refusal refusal;
  std::string done;
  PressRoute route = PressRoute::kLatched;
  // Any verb not handled here returns kErrorInvalidFunction, so the store writes nothing.
  const Win32Error error =
      store.Update([&](std::vector<SimulatedDrive>& drives) -> Win32Error {
        switch (command.verb) {
          case KvxsimVerb::kAttach:
            return Attach(command, host, drives, &refusal, &done);
          case KvxsimVerb::kDetach:
            return Detach(command, drives, &refusal, &done);
          case KvxsimVerb::kSet:
            return SetFlags(command, drives, &refusal, &done);
          case KvxsimVerb::kPress:
            return Press(command, drives, &refusal, &route);
          case KvxsimVerb::kMirrorFail:
            return MirrorFail(command, drives, &refusal, &done);
          default:
            return kErrorInvalidFunction;
        }
      });
  // Device classes are written only after the attach is stored, and only when a settings store is
  // present.
  if (error == kErrorSuccess && command.verb == KvxsimVerb::kAttach &&
      host.settings != nullptr) {
    if (Win32Error written =
            WriteDeviceClasses(*host.settings, command.serial)) {
      *err += "kvxsim: cannot store the device classes: " + ErrorText(written) +
              "\n";
      return kKvxsimRefused;
    }
  }
  // A button action is written for any verb that carries one, once the drive change is stored.
  if (error == kErrorSuccess && command.action) {
    if (Win32Error written = WriteAction(command, host.settings)) {
      *err += "kvxsim: cannot store the action: " + ErrorText(written) + "\n";
      return kKvxsimRefused;
    }
  }
  // The press goes out only after its route, and any latched count, is stored.
  if (error == kErrorSuccess && command.verb == KvxsimVerb::kPress) {
    return SendPress(command, host, route, out, err);
  }
  if (error == kErrorSuccess) {
    *out += done;
    return kKvxsimOk;
  }
  // A refusal's own message comes first; kErrorInvalidData with no message means the store would
  // not change anything while some drive's state is unreadable, so the problems are listed after
  // it.
  if (!refusal.message.empty()) {
    *err += "kvxsim: " + refusal.message + "\n";
  } else if (error == kErrorInvalidData) {
    *err += "kvxsim: nothing changed while a drive's state cannot be read\n";
    ReportProblems(store, err);
  } else {
    *err += "kvxsim: cannot write the drive state: " + ErrorText(error) + "\n";
  }
  return kKvxsimRefused;
}

// Copies at most one record's worth of bytes into a zeroed record, so shorter input leaves the
// rest zero and longer input is cut. The bit fields show as two hex digits and the names of the
// bits set, as in "0x04 USB". Both checksums are computed again from the record and marked valid
// or wrong.
std::string DescribeUsageRecord(std::string_view bytes) {
  UsageRecord record{};
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  std::string text;
  const auto line = [&text](std::string_view name, const std::string& value) {
    text += std::string(name) + "\t" + value + "\n";
  };
  const auto bits =
      [](uint8_t value,
         std::initializer_list<std::pair<uint8_t, const char*>> names) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", value);
        std::string shown = hex;
        for (const auto& [bit, name] : names) {
          if ((value & bit) != 0) shown += std::string(" ") + name;
        }
        return shown;
      };
  char number[64];
  line("signature", Narrow(PrintableSignature(record)));
  std::snprintf(number, sizeof number, "%u.%u",
                unsigned{record.software_version_major},
                unsigned{record.software_version_minor});
  line("version", number);
  line("model", Narrow(PrintableField(record.model)));
  line("revision", Narrow(PrintableField(record.revison)));
  line("serial number", Narrow(PrintableField(record.serialNum)));
  // Two decimals, so 465.75 shows as "465.75".
  std::snprintf(number, sizeof number, "%.2f", record.capacity);
  line("capacity GB", number);
  line("interfaces", bits(record.interfaces, {{kUsage1394A, "1394A"},
                                              {kUsage1394B, "1394B"},
                                              {kUsageUsb, "USB"}}));
  line("systems", bits(record.systems, {{kUsageWindows98, "98"},
                                        {kUsageWindowsMe, "ME"},
                                        {kUsageWindows2000, "2000"},
                                        {kUsageWindowsXp, "XP"},
                                        {kUsageWindows2003, "2003"}}));
  line("service pack 2000", Narrow(PrintableField(record.sp2K)));
  line("service pack XP", Narrow(PrintableField(record.spXP)));
  line("service pack 2003", Narrow(PrintableField(record.sp2003)));
  line("temperature", std::to_string(record.hddTemp));
  const UsageChecksums sums = ComputeUsageChecksums(record);
  line("checksum A", std::to_string(record.checksum_A) +
                         (sums.a == record.checksum_A ? " valid" : " wrong"));
  line("checksum B", std::to_string(record.checksum_B) +
                         (sums.b == record.checksum_B ? " valid" : " wrong"));
  return text;
}

}  // namespace korvex
