// The simulated Tapstone drives: what the drive simulator (kvxsim) keeps
// about each drive it knows, attached or not, and the store that holds it.
//
// The simulated drive backend (simulated_drive_backend.h) answers scans and
// drive requests from this store, and gives the namespace every volume of
// an attached, unlocked drive under its letter. A drive stays known after it is
// detached, so its description and the content of its volumes survive until it
// is attached again.
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVES_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

// One volume of a drive: its letter (uppercase) and partition type byte
// (0x07 NTFS, 0x0B or 0x0C FAT32, or any other non-zero type), with the
// name of its file system as the user gave it ("NTFS", "FAT32").
struct SimulatedVolume {
  wchar_t letter = 0;
  uint8_t partition_type = 0;
  std::wstring file_system;

  friend bool operator==(const SimulatedVolume&,
                         const SimulatedVolume&) = default;
};

// The switches of a drive that its scan record reports.
struct SimulatedDriveFlags {
  bool poll = false;            // button read by polling
  bool mirror = false;          // reports mirror failures
  bool usage = false;           // keeps a usage record
  bool locked = false;          // locked by its password
  bool unlock_blocked = false;  // no unlock may be launched
  bool own_backup = false;      // a polled press takes the suite's backup
  bool mini = false;            // a mini model
  bool usb = false;             // model flag "USB"
  bool b = false;               // model flag "B"

  friend bool operator==(const SimulatedDriveFlags&,
                         const SimulatedDriveFlags&) = default;
};

// The flag names of the state files and of kvxsim, in a fixed order.
struct SimulatedFlagName {
  std::string_view name;
  bool SimulatedDriveFlags::*member;
};
inline constexpr std::array<SimulatedFlagName, 9> kSimulatedFlagNames{{
    {"poll", &SimulatedDriveFlags::poll},
    {"mirror", &SimulatedDriveFlags::mirror},
    {"usage", &SimulatedDriveFlags::usage},
    {"locked", &SimulatedDriveFlags::locked},
    {"unlock-blocked", &SimulatedDriveFlags::unlock_blocked},
    {"own-backup", &SimulatedDriveFlags::own_backup},
    {"mini", &SimulatedDriveFlags::mini},
    {"usb", &SimulatedDriveFlags::usb},
    {"b", &SimulatedDriveFlags::b},
}};

// How the drive's button reaches the host besides polling: the device
// interfaces it presents while attached.
struct SimulatedPanel {
  bool front_panel_1394 = false;  // a 1394 front-panel interface
  // Its driver is an old one that answers the reserve request with "not
  // supported".
  bool old_driver = false;
  bool hid = false;  // a USB HID interface
  // HID strings; an empty manufacturer means the device has none. An empty
  // serial gives the drive's serial number.
  std::wstring hid_manufacturer = L"Korvex";
  std::wstring hid_serial;

  friend bool operator==(const SimulatedPanel&,
                         const SimulatedPanel&) = default;
};

// Interfaces a drive reports in VPD page 0xC2, by their codes.
inline constexpr uint8_t kSimulatedLink1394A = 0x01;
inline constexpr uint8_t kSimulatedLink1394B = 0x02;
inline constexpr uint8_t kSimulatedLinkUsb = 0x04;
struct SimulatedLinkName {
  std::string_view name;
  uint8_t code;
};
inline constexpr std::array<SimulatedLinkName, 3> kSimulatedLinkNames{{
    {"1394a", kSimulatedLink1394A},
    {"1394b", kSimulatedLink1394B},
    {"usb", kSimulatedLinkUsb},
}};

// Discrete data blocks of 512 bytes that a drive keeps (the usage record
// lives in block 1).
inline constexpr uint32_t kSimulatedDiscreteBlocks = 16;
inline constexpr size_t kSimulatedBlockBytes = 512;

inline constexpr uint32_t kSimulatedDefaultTemperature = 35;

struct SimulatedDrive {
  std::wstring serial;  // at most 20 characters, the drive's key
  std::wstring product;
  std::wstring revision;
  double capacity_gb = 0;
  uint32_t interface_count = 1;
  SimulatedDriveFlags flags;
  std::vector<SimulatedVolume> volumes;  // in the drive's order
  bool attached = false;
  // Attached drives are scanned in this order: each attach takes a number
  // higher than any drive known so far.
  uint64_t attach_order = 0;
  SimulatedPanel panel;
  // Presses of a polled button not yet read: each VPD 0xC3 inquiry takes
  // one. Cleared when the drive is detached.
  uint32_t latched_presses = 0;
  bool mirror_failed = false;  // VPD 0xC3 reports a failed mirror
  // Raw value of SMART attribute 194 (temperature).
  uint32_t temperature = kSimulatedDefaultTemperature;
  // VPD 0xC2 entries (kSimulatedLink...); empty: derived from the panel
  // interfaces (1394B for a front panel, USB for HID, USB when neither).
  std::vector<uint8_t> links;
  // A drive that keeps a usage record reaches it through a security
  // device, unless this is false (the library's discrete command is then
  // the only way).
  bool security_device = true;
  // Reads, or writes, of the data blocks fail with 1117 (an I/O error),
  // through the security device and the discrete command alike.
  bool fail_usage_read = false;
  bool fail_usage_write = false;
  // Blocks written so far, by number, each kSimulatedBlockBytes; a block
  // never written reads as zeros.
  std::map<uint32_t, std::string> blocks;
  // Lines of the state file that this version does not know, kept in their
  // order so that a newer kvxsim's additions survive an older one's write.
  std::vector<std::pair<std::string, std::string>> extra;

  friend bool operator==(const SimulatedDrive&,
                         const SimulatedDrive&) = default;
};

// Where the drives are kept. Implementations are safe to share between
// threads; changes by several processes at once are serialised.
class SimulatedDrives {
 public:
  virtual ~SimulatedDrives() = default;

  // Every known drive, attached or not, ordered by attach order. No store
  // yet gives an empty list and success. A drive whose state cannot be read
  // is left out and, when `problems` is given, named there with the reason.
  virtual Win32Error Load(std::vector<SimulatedDrive>* drives,
                          std::vector<std::string>* problems) = 0;

  // Read, change, write under the store's lock: `change` gets every known
  // drive (ordered as by Load) and may edit, add or remove entries;
  // returning non-zero writes nothing and is passed on. While any drive's
  // state cannot be read, nothing is changed and the result is
  // kErrorInvalidData (Load tells why). Each drive that
  // changed is written whole and atomically; removing an entry from the
  // list leaves that drive as it was. Every volume of an attached drive
  // gets its folder created, and existing content is never touched.
  using Change = std::function<Win32Error(std::vector<SimulatedDrive>& drives)>;
  virtual Win32Error Update(const Change& change) = 0;
};

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVES_H_
