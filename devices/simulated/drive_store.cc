/*
 * Keeps the simulated drives of a machine root as one folder per drive under the devices folder,
 * each folder holding a state file and one content folder per volume letter. Load lists that
 * folder, parses each state file and sorts the drives by attach order, turning whatever it cannot
 * read into problem lines. Update takes an exclusive flock on the lock file, loads the drives,
 * lets the caller's change edit a copy, validates the result and rewrites only the drives that
 * differ. It then raises the change counter when the shown view changed and brings the device
 * nodes in step, all under the same lock.
 */
#include "devices/simulated/drive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "devices/simulated/device_nodes.h"
#include "devices/simulated/simulated_drive_format.h"
#include "platform/device_interfaces.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::simulated {
namespace {

using posix::EnsureFolderAt;
using posix::OpenFolderAt;
using posix::ReadSmallFileAt;
using posix::ReplaceFileAt;
using posix::UniqueFd;
using posix::Win32ErrorFromErrno;

constexpr char kStateFile[] = "drive.state";
// The temporary name handed to ReplaceFileAt beside the state file; the tests check that none is
// left after a write.
constexpr char kStateTemp[] = "drive.state.tmp";
// Created on first use and held by Update for the whole change; LoadFrom passes over it because it
// starts with a dot and is not a folder.
constexpr char kLockFile[] = ".lock";
// A state file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxStateFileBytes = 1 << 20;

// Ties on attach_order fall back to the serial so the order is total: two drives with order 1 and
// serials B2 and A1 sort as A1, B2.
bool LessByAttachOrder(const SimulatedDrive& a, const SimulatedDrive& b) {
  if (a.attach_order != b.attach_order) return a.attach_order < b.attach_order;
  return a.serial < b.serial;
}

// Every readable drive of an open devices folder.
Win32Error LoadFrom(int devices, std::vector<SimulatedDrive>* drives,
                    std::vector<std::string>* problems) {
  drives->clear();
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // used; the caller's `devices` must stay open for the fstatat and openat calls below.
  const int listing_fd = ::dup(devices);
  if (listing_fd < 0) return Win32ErrorFromErrno(errno);
  DIR* listing = ::fdopendir(listing_fd);  // owns the descriptor from here
  if (listing == nullptr) {
    const Win32Error error = Win32ErrorFromErrno(errno);
    ::close(listing_fd);
    return error;
  }
  ::rewinddir(listing);
  // Names are gathered and the listing closed before any drive folder is opened.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    // Skips ".", ".." and dot names such as the lock; SerialFolderName refuses a leading dot, so
    // no drive folder can be skipped here.
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);

  for (const std::string& name : names) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a symlink in the place of a drive folder count as not a folder, so
    // it is ignored rather than followed.
    if (::fstatat(devices, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
      continue;  // the lock, the change counter, or something not ours
    }
    UniqueFd folder = OpenFolderAt(devices, name.c_str());
    if (!folder.valid()) {
      problems->push_back(name + ": cannot open the drive's folder");
      continue;
    }
    std::string text;
    const Win32Error read =
        ReadSmallFileAt(folder.get(), kStateFile, kMaxStateFileBytes, &text);
    if (read == kErrorFileNotFound) continue;  // a folder left by a crash
    if (read != kErrorSuccess) {
      problems->push_back(name + "/" + kStateFile + ": cannot be read (error " +
                          std::to_string(read) + ")");
      continue;
    }
    SimulatedDrive drive;
    std::string reason;
    if (ParseSimulatedDrive(text, &drive, &reason) != kErrorSuccess) {
      problems->push_back(name + "/" + kStateFile + ": " + reason);
      continue;
    }
    // A state file whose serial maps to another folder name is reported, so each drive is found
    // only under its own folder and Update cannot write a second copy of it elsewhere.
    if (SerialFolderName(drive.serial) != name) {
      problems->push_back(name + "/" + kStateFile +
                          ": its serial does not match the folder's name");
      continue;
    }
    drives->push_back(std::move(drive));
  }
  std::sort(drives->begin(), drives->end(), LessByAttachOrder);
  // Success even when problems were collected; callers decide what the problems mean.
  return kErrorSuccess;
}

// The content folder of every volume of an attached drive.
Win32Error EnsureVolumeFoldersIn(int folder, const SimulatedDrive& drive) {
  // A detached drive gets no new volume folders; folders it already has stay, since nothing is
  // deleted.
  if (!drive.attached) return kErrorSuccess;
  for (const SimulatedVolume& volume : drive.volumes) {
    // CheckDrives limits letters to A to Z, so the folder name is one ASCII character.
    const char letter[2] = {static_cast<char>(volume.letter), '\0'};
    if (Win32Error error = EnsureFolderAt(folder, letter)) return error;
  }
  return kErrorSuccess;
}

// For a drive that did not change: its folder is only opened, not created, so a missing drive
// folder fails with the error of that open.
Win32Error EnsureVolumeFolders(int devices, const SimulatedDrive& drive) {
  if (!drive.attached) return kErrorSuccess;
  const std::string name = SerialFolderName(drive.serial);
  UniqueFd folder = OpenFolderAt(devices, name.c_str());
  if (!folder.valid()) return Win32ErrorFromErrno(errno);
  return EnsureVolumeFoldersIn(folder.get(), drive);
}

// Drive folder, then volume folders, then the state file last, so a state file appears only once
// the folders it describes exist.
Win32Error WriteDrive(int devices, const SimulatedDrive& drive) {
  const std::string name = SerialFolderName(drive.serial);
  if (Win32Error error = EnsureFolderAt(devices, name.c_str())) return error;
  UniqueFd folder = OpenFolderAt(devices, name.c_str());
  if (!folder.valid()) return Win32ErrorFromErrno(errno);
  if (Win32Error error = EnsureVolumeFoldersIn(folder.get(), drive)) {
    return error;
  }
  return ReplaceFileAt(folder.get(), kStateFile, kStateTemp,
                       FormatSimulatedDrive(drive));
}

// Upper case only; a lower-case 'e' is refused with kErrorInvalidParameter.
bool ValidVolumeLetter(wchar_t letter) {
  return letter >= L'A' && letter <= L'Z';
}

bool ValidHidString(std::wstring_view text) {
  // The limit is in UTF-16 units, so a character outside the Basic Multilingual Plane counts as
  // two.
  if (Utf16Length(text) > kMaxHidStringUnits) return false;
  return std::none_of(text.begin(), text.end(),
                      [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

// A link code is valid only if some entry of kSimulatedLinkNames has it.
bool ValidLink(uint8_t code) {
  return std::any_of(
      kSimulatedLinkNames.begin(), kSimulatedLinkNames.end(),
      [code](const SimulatedLinkName& link) { return link.code == code; });
}

// What scans and the namespace show of the drives once `after` is written:
// the attached drives in scan order with their records' contents and
// volumes. A drive left out of `after` stays as it was. Presses, the mirror
// state, the temperature and the data blocks are read through the drive
// requests and are no change of it.
std::vector<SimulatedDrive> ShownDrives(
    const std::vector<SimulatedDrive>& before,
    const std::vector<SimulatedDrive>& after) {
  // A drive present in `after` replaces its `before` copy of the same serial; only serials missing
  // from `after` are taken from `before`.
  std::vector<SimulatedDrive> drives = after;
  for (const SimulatedDrive& drive : before) {
    if (std::none_of(after.begin(), after.end(), [&](const SimulatedDrive& d) {
          return d.serial == drive.serial;
        })) {
      drives.push_back(drive);
    }
  }
  std::sort(drives.begin(), drives.end(), LessByAttachOrder);
  std::vector<SimulatedDrive> shown;
  for (const SimulatedDrive& drive : drives) {
    if (!drive.attached) continue;
    // Only the fields listed below are copied; every other field stays at its default, so a change
    // confined to them leaves the two views equal.
    SimulatedDrive& view = shown.emplace_back();
    view.serial = drive.serial;
    view.product = drive.product;
    view.revision = drive.revision;
    view.capacity_gb = drive.capacity_gb;
    view.interface_count = drive.interface_count;
    view.flags = drive.flags;
    view.volumes = drive.volumes;
  }
  return shown;
}

// The order of the checks picks the error: "../x" and ".." fail the name check with
// kErrorInvalidName before anything else, a second "A1" gives kErrorAlreadyExists, and a bad
// volume, HID string, link or block gives kErrorInvalidParameter.
Win32Error CheckDrives(const std::vector<SimulatedDrive>& drives) {
  std::set<std::wstring> serials;
  for (const SimulatedDrive& drive : drives) {
    if (SerialFolderName(drive.serial).empty()) return kErrorInvalidName;
    // insert reports false for a serial already in the set.
    if (!serials.insert(drive.serial).second) return kErrorAlreadyExists;
    for (const SimulatedVolume& volume : drive.volumes) {
      if (!ValidVolumeLetter(volume.letter) || volume.partition_type == 0) {
        return kErrorInvalidParameter;
      }
    }
    if (!ValidHidString(drive.panel.hid_manufacturer) ||
        !ValidHidString(drive.panel.hid_serial) ||
        !std::all_of(drive.links.begin(), drive.links.end(), ValidLink)) {
      return kErrorInvalidParameter;
    }
    for (const auto& [number, bytes] : drive.blocks) {
      // Each block must have a number below kSimulatedDiscreteBlocks and exactly
      // kSimulatedBlockBytes bytes.
      if (number >= kSimulatedDiscreteBlocks ||
          bytes.size() != kSimulatedBlockBytes) {
        return kErrorInvalidParameter;
      }
    }
  }
  return kErrorSuccess;
}

}  // namespace

std::filesystem::path DevicesFolder(const std::filesystem::path& machine_root) {
  return machine_root / "devices";
}

// changes_ is built from machine_root_, which is declared before it and so already set; the
// parameter itself has been moved from by then.
DriveStore::DriveStore(std::filesystem::path machine_root)
    : machine_root_(std::move(machine_root)),
      changes_(DevicesFolder(machine_root_)) {}

std::string SerialFolderName(std::wstring_view serial) {
  // A leading dot covers ".", ".." and hidden names alike.
  if (serial.empty() || serial.front() == L'.') return {};
  for (wchar_t c : serial) {
    // Controls, DEL and both slash kinds are refused, so "a/b" and "../x" give an empty name.
    if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\') return {};
  }
  return EncodeUtf8(serial);
}

Win32Error DriveStore::Load(std::vector<SimulatedDrive>* drives,
                            std::vector<std::string>* problems) {
  drives->clear();
  std::vector<std::string> ignored;
  // With no caller list, problems land in a local one and are dropped.
  if (problems == nullptr) problems = &ignored;
  problems->clear();
  // O_NOFOLLOW makes a devices folder that is a symlink fail to open.
  UniqueFd devices(::open(DevicesFolder(machine_root_).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!devices.valid()) {
    // No devices folder yet means no drives, not an error.
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
  }
  return LoadFrom(devices.get(), drives, problems);
}

Win32Error DriveStore::Update(const Change& change) {
  const std::filesystem::path folder = DevicesFolder(machine_root_);
  std::error_code error_code;
  // A failure here is ignored on purpose; it shows up as the open below failing.
  std::filesystem::create_directories(folder, error_code);
  UniqueFd devices(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!devices.valid()) return Win32ErrorFromErrno(errno);

  UniqueFd lock(::openat(devices.get(), kLockFile,
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!lock.valid()) return Win32ErrorFromErrno(errno);
  // Blocks until every other Update on this root, in any process or DriveStore, lets go; the lock
  // is released when `lock` closes on return. Interrupted waits are retried.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Win32ErrorFromErrno(errno);
  }

  std::vector<SimulatedDrive> before;
  std::vector<std::string> problems;
  // Loaded under the lock, so the change sees the latest state and no concurrent update is lost.
  if (Win32Error error = LoadFrom(devices.get(), &before, &problems)) {
    return error;
  }
  // Any unreadable state file refuses the whole update, even one for a drive the change does not
  // touch.
  if (!problems.empty()) return kErrorInvalidData;

  // The change edits a copy; when it fails, nothing has been written.
  std::vector<SimulatedDrive> after = before;
  if (Win32Error error = change(after)) return error;
  for (SimulatedDrive& drive : after) {
    // A press latched while the drive was attached is gone with it.
    if (!drive.attached) drive.latched_presses = 0;
  }
  // Checked after the latch reset, on exactly what will be written.
  if (Win32Error error = CheckDrives(after)) return error;

  // Raised for any write that changed what is shown, also when a later
  // write failed: a reader that looks again finds the state as it is.
  const bool shown_changed =
      ShownDrives(before, after) != ShownDrives(before, before);
  bool changed = false;
  for (const SimulatedDrive& drive : after) {
    auto old = std::find_if(
        before.begin(), before.end(),
        [&](const SimulatedDrive& d) { return d.serial == drive.serial; });
    Win32Error error = kErrorSuccess;
    // Only new drives and drives that differ are rewritten; a drive left out of `after` is neither
    // written nor removed.
    if (old == before.end() || !(*old == drive)) {
      error = WriteDrive(devices.get(), drive);
      changed = changed || error == kErrorSuccess;
    } else {
      // Unchanged, but a volume folder removed by hand comes back.
      error = EnsureVolumeFolders(devices.get(), drive);
    }
    if (error != kErrorSuccess) {
      // The counter is raised for the writes that did succeed; its own result is dropped so the
      // write error is the one returned.
      if (changed && shown_changed) changes_.Bump();
      return error;
    }
  }
  // With no successful write there is nothing to count or announce.
  if (!changed) return kErrorSuccess;
  if (shown_changed) {
    if (Win32Error error = changes_.Bump()) return error;
  }
  // The device nodes follow what the drives present, and a drive whose
  // volumes arrive or leave is announced, under the same lock so that
  // notifications come in the order of the changes.
  return DeviceChangeDue(before, after)
             ? SyncDriveNodes(DeviceNodesFolder(machine_root_), before, after)
             : kErrorSuccess;
}

}  // namespace korvex::simulated
