#include "tools/kvxsim_commands.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/text.h"

namespace korvex {
namespace {

constexpr wchar_t kDefaultRevision[] = L"1.00";
constexpr double kDefaultCapacityGb = 500;

std::string Narrow(std::wstring_view text) { return EncodeUtf8(text); }

std::string LetterText(wchar_t letter) {
  return std::string(1, static_cast<char>(letter)) + ":";
}

std::string FormatNumber(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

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

void ApplyFlags(const std::vector<KvxsimFlagSetting>& settings,
                SimulatedDriveFlags* flags) {
  for (const KvxsimFlagSetting& setting : settings) {
    for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
      if (flag.name == setting.name) flags->*flag.member = setting.value;
    }
  }
}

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
  Win32Error Refuse(std::string text) {
    message = std::move(text);
    return kErrorInvalidParameter;
  }
};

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

  const std::set<wchar_t> taken =
      host.namespace_letters ? host.namespace_letters() : std::set<wchar_t>();
  for (const SimulatedVolume& volume : drive.volumes) {
    if (taken.contains(volume.letter)) {
      return refusal->Refuse("letter " + LetterText(volume.letter) +
                             " is already taken in the namespace (C:, Z: "
                             "or the mounts file)");
    }
    for (const SimulatedDrive& other : drives) {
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
  const std::string volumes = VolumeList(drive, ", ", false);
  *done = "attached " + serial + (volumes.empty() ? "" : " (" + volumes + ")") +
          (drive.flags.locked ? ", locked" : "") + "\n";
  return kErrorSuccess;
}

Win32Error Detach(const KvxsimCommand& command,
                  std::vector<SimulatedDrive>& drives, Refusal* refusal,
                  std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindDrive(drives, command.serial);
  if (known == drives.end()) {
    return refusal->Refuse("no drive with serial number " + serial +
                           " is known");
  }
  if (!known->attached) {
    return refusal->Refuse("drive " + serial + " is not attached");
  }
  known->attached = false;
  *done = "detached " + serial + "\n";
  return kErrorSuccess;
}

Win32Error SetFlags(const KvxsimCommand& command,
                    std::vector<SimulatedDrive>& drives, Refusal* refusal,
                    std::string* done) {
  const std::string serial = Narrow(command.serial);
  auto known = FindDrive(drives, command.serial);
  if (known == drives.end()) {
    return refusal->Refuse("no drive with serial number " + serial +
                           " is known");
  }
  ApplyFlags(command.flags, &known->flags);
  *done = serial + ":";
  for (const KvxsimFlagSetting& setting : command.flags) {
    *done += " " + setting.name + "=" + (setting.value ? "1" : "0");
  }
  *done += "\n";
  return kErrorSuccess;
}

std::string FlagList(const SimulatedDriveFlags& flags) {
  std::string text;
  for (const SimulatedFlagName& flag : kSimulatedFlagNames) {
    if (!(flags.*flag.member)) continue;
    if (!text.empty()) text += ",";
    text += flag.name;
  }
  return text.empty() ? "-" : text;
}

void ReportProblems(SimulatedDrives& store, std::string* err) {
  std::vector<SimulatedDrive> drives;
  std::vector<std::string> problems;
  store.Load(&drives, &problems);
  for (const std::string& problem : problems) {
    *err += "kvxsim: unreadable drive state: " + problem + "\n";
  }
}

}  // namespace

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
      *err += "kvxsim: cannot read the drives (error " + std::to_string(error) +
              ")\n";
      return kKvxsimRefused;
    }
    for (const SimulatedDrive& drive : drives) *out += KvxsimListLine(drive);
    for (const std::string& problem : problems) {
      *err += "kvxsim: unreadable drive state: " + problem + "\n";
    }
    return problems.empty() ? kKvxsimOk : kKvxsimRefused;
  }

  Refusal refusal;
  std::string done;
  const Win32Error error =
      store.Update([&](std::vector<SimulatedDrive>& drives) -> Win32Error {
        switch (command.verb) {
          case KvxsimVerb::kAttach:
            return Attach(command, host, drives, &refusal, &done);
          case KvxsimVerb::kDetach:
            return Detach(command, drives, &refusal, &done);
          case KvxsimVerb::kSet:
            return SetFlags(command, drives, &refusal, &done);
          default:
            return kErrorInvalidFunction;
        }
      });
  if (error == kErrorSuccess) {
    *out += done;
    return kKvxsimOk;
  }
  if (!refusal.message.empty()) {
    *err += "kvxsim: " + refusal.message + "\n";
  } else if (error == kErrorInvalidData) {
    *err += "kvxsim: nothing changed while a drive's state cannot be read\n";
    ReportProblems(store, err);
  } else {
    *err += "kvxsim: cannot write the drive state (error " +
            std::to_string(error) + ")\n";
  }
  return kKvxsimRefused;
}

}  // namespace korvex
