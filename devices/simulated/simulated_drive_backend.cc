/*
 * Serves the simulator's drives from the DriveStore of one machine root: scans, volumes, VPD and
 * SMART pages and block reads and writes each load the store or change it through WithDrive, which
 * finds the attached drive by serial. The constructor builds the device interfaces and nodes on
 * the same root and wraps the interfaces with the drives' security devices, and ButtonInterfaces
 * hands out that wrapper. Change counts and waits come from the store's change counter, created in
 * the constructor.
 */
#include "devices/simulated/simulated_drive_backend.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "devices/simulated/drive_record.h"
#include "devices/simulated/simulated_device_interfaces.h"
#include "devices/simulated/simulated_security_device.h"
#include "platform/posix/korvex_root.h"

namespace korvex {
namespace {

// Runs `use` on the attached drive `serial`: on a fresh load, or inside a
// change of the store when `change` is set (so that what it takes, such as
// a latched press, is taken once).
Win32Error WithDrive(SimulatedDrives& store, std::wstring_view serial,
                     bool change,
                     const std::function<Win32Error(SimulatedDrive&)>& use) {
  // Only an attached drive counts; a detached drive with the same serial is skipped, so the
  // request ends as not connected.
  auto find = [&](std::vector<SimulatedDrive>& drives) -> SimulatedDrive* {
    for (SimulatedDrive& drive : drives) {
      if (drive.serial == serial && drive.attached) return &drive;
    }
    return nullptr;
  };
  // Without `change`, `use` works on a loaded copy, so anything it changes is dropped; only inside
  // Update are its edits written back.
  if (!change) {
    std::vector<SimulatedDrive> drives;
    if (Win32Error error = store.Load(&drives, nullptr)) return error;
    SimulatedDrive* drive = find(drives);
    return drive == nullptr ? kErrorDeviceNotConnected : use(*drive);
  }
  return store.Update([&](std::vector<SimulatedDrive>& drives) {
    SimulatedDrive* drive = find(drives);
    return drive == nullptr ? kErrorDeviceNotConnected : use(*drive);
  });
}

// Checks block range and buffer size. count is compared with the room left after `block` instead
// of adding block + count, so a large count cannot wrap; the byte product is taken in size_t. With
// N discrete blocks, block N-1 with count 1 fits and with count 2 does not.
bool BlocksFit(uint32_t block, uint32_t count, size_t bytes) {
  return count > 0 && block < kSimulatedDiscreteBlocks &&
         count <= kSimulatedDiscreteBlocks - block &&
         bytes >= size_t{count} * kSimulatedBlockBytes;
}

}  // namespace

// The members are built in their declaration order, so store_ and interfaces_ exist before
// with_security_ is made from them and from this backend.
SimulatedDriveBackend::SimulatedDriveBackend(std::filesystem::path machine_root)
    : machine_root_(std::move(machine_root)),
      store_(machine_root_),
      interfaces_(simulated::NewSimulatedDeviceInterfaces(machine_root_)),
      nodes_(simulated::NewSimulatedDeviceNodes(machine_root_)),
      with_security_(
          NewInterfacesWithSecurityDevices(*interfaces_, *this, store_)) {
  // Made now where it can be, so that reading it never looks for it again.
  store_.Changes().Create();
}

uint64_t SimulatedDriveBackend::ChangeCount() const {
  return store_.Changes().Value();
}

uint64_t SimulatedDriveBackend::WaitForChange(
    uint64_t seen, std::chrono::milliseconds timeout) {
  return store_.Changes().WaitForChange(seen, timeout);
}

Win32Error SimulatedDriveBackend::ListVolumes(
    std::vector<AttachedVolume>* volumes) {
  volumes->clear();
  std::vector<SimulatedDrive> drives;
  if (Win32Error error = store_.Load(&drives, nullptr)) return error;
  const std::filesystem::path devices = simulated::DevicesFolder(machine_root_);
  std::set<wchar_t> taken;
  for (const SimulatedDrive& drive : drives) {
    // A locked drive's volumes are left out, as are a detached drive's.
    if (!drive.attached || drive.flags.locked) continue;
    const std::filesystem::path folder =
        devices / simulated::SerialFolderName(drive.serial);
    for (const SimulatedVolume& volume : drive.volumes) {
      // Each letter goes to the first drive in store order that has it; a later volume with a
      // taken letter is skipped.
      if (!taken.insert(volume.letter).second) continue;
      // The host folder is the drive's serial folder plus one subfolder named by the letter,
      // narrowed to a char.
      volumes->push_back(
          {.letter = volume.letter,
           .file_system = volume.file_system,
           .host_dir =
               (folder / std::string(1, static_cast<char>(volume.letter)))
                   .string(),
           .drive_serial = drive.serial});
    }
  }
  return kErrorSuccess;
}

Win32Error SimulatedDriveBackend::Scan(
    std::vector<KVX_DEV_INFO_STRUCT>* records) {
  // Cleared first, so a failed load leaves no records.
  records->clear();
  std::vector<SimulatedDrive> drives;
  if (Win32Error error = store_.Load(&drives, nullptr)) return error;
  *records = ScanRecords(drives);
  return kErrorSuccess;
}

Win32Error SimulatedDriveBackend::VpdPage(
    std::wstring_view serial, uint8_t page,
    std::span<uint8_t, kDriveBlockBytes> page_out) {
  std::fill(page_out.begin(), page_out.end(), 0);
  if (page == kVpdPageInterfaces) {
    return WithDrive(store_, serial, false, [&](SimulatedDrive& found) {
      std::vector<uint8_t> links = found.links;
      // A drive with stored links reports them as they are; otherwise they come from its panel: a
      // 1394 front panel gives a 1394B link, and HID, or having no link at all, gives a USB link.
      // Both panel interfaces give [1394B, USB]; neither gives [USB].
      if (links.empty()) {
        if (found.panel.front_panel_1394) links.push_back(kSimulatedLink1394B);
        if (found.panel.hid || links.empty()) {
          links.push_back(kSimulatedLinkUsb);
        }
      }
      const size_t room = page_out.size() - kVpdInterfacesEntriesOffset;
      // The count is capped by the room left in the page after the entries offset.
      const size_t n = std::min(links.size(), room);
      page_out[kVpdInterfacesCountOffset] = static_cast<uint8_t>(n);
      for (size_t i = 0; i < n; ++i) {
        // Each entry is the link code, masked, with the in-use flag set.
        page_out[kVpdInterfacesEntriesOffset + i] =
            kVpdInterfaceInUse | (links[i] & kVpdInterfaceCodeMask);
      }
      return kErrorSuccess;
    });
  }
  if (page != kVpdPageStatus) return kErrorNotSupported;
  // One status entry: a latched press is reported by this inquiry only.
  // The poll asks every second and a press is rare, so the drive is first
  // read without the store's lock and changed only to take a press.
  bool latched = false;
  auto fill = [&](SimulatedDrive& found, bool take_press) {
    page_out[kVpdStatusCountOffset] = 1;
    latched = found.latched_presses > 0;
    if (latched && take_press) {
      page_out[kVpdStatusEntriesOffset] = 1;
      --found.latched_presses;
    }
    if (found.mirror_failed) {
      page_out[kVpdStatusEntriesOffset + 1] = kVpdStatusMirrorFailed;
    }
    return kErrorSuccess;
  };
  Win32Error error =
      WithDrive(store_, serial, false,
                [&](SimulatedDrive& found) { return fill(found, false); });
  // Without a latched press the unlocked read is the answer. With one, the page is cleared and
  // filled again inside a store change, where the press is taken; if another reader took it first,
  // the press entry stays zero.
  if (error != kErrorSuccess || !latched) return error;
  std::fill(page_out.begin(), page_out.end(), 0);
  error = WithDrive(store_, serial, true,
                    [&](SimulatedDrive& found) { return fill(found, true); });
  // On failure the page is cleared, so no partly filled status is returned.
  if (error != kErrorSuccess) {
    std::fill(page_out.begin(), page_out.end(), 0);
  }
  return error;
}

Win32Error SimulatedDriveBackend::SmartLog(std::wstring_view serial,
                                           uint8_t page,
                                           std::span<uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (page != kLogPageSmart) return kErrorNotSupported;
  return WithDrive(store_, serial, false, [&](SimulatedDrive& found) {
    uint8_t smart[kDriveBlockBytes] = {};
    smart[0] = 0x10;  // data structure revision
    uint8_t* entry = smart + kSmartAttributesOffset;
    entry[0] = kSmartAttributeTemperature;
    entry[1] = 0x22;  // status flags
    const uint32_t temperature = found.temperature;
    // The normalized value falls as the temperature rises and is kept at 1 or above: 50 gives 50,
    // 100 or more gives 1.
    const uint8_t value =
        temperature >= 100 ? 1 : static_cast<uint8_t>(100 - temperature);
    entry[3] = value;
    entry[4] = value;
    // The raw temperature is stored low byte first.
    entry[5] = static_cast<uint8_t>(temperature);
    entry[6] = static_cast<uint8_t>(temperature >> 8);
    // Copies at most the caller's buffer; bytes past the SMART block stay at the zero written
    // above.
    std::copy_n(smart, std::min(buffer.size(), sizeof smart), buffer.begin());
    return kErrorSuccess;
  });
}

Win32Error SimulatedDriveBackend::ReadBlocks(std::wstring_view serial,
                                             uint32_t block, uint32_t count,
                                             std::span<uint8_t> data) {
  // Zeroed first, so blocks never written, the rest of a short stored block, and any failed
  // request all read as zeros.
  std::fill(data.begin(), data.end(), 0);
  if (!BlocksFit(block, count, data.size())) return kErrorInvalidParameter;
  return WithDrive(store_, serial, false, [&](SimulatedDrive& found) {
    if (found.fail_usage_read) return kErrorIoDevice;
    for (uint32_t i = 0; i < count; ++i) {
      auto it = found.blocks.find(block + i);
      if (it == found.blocks.end()) continue;
      const std::string& stored = it->second;
      std::copy_n(stored.begin(), std::min(stored.size(), kSimulatedBlockBytes),
                  data.begin() + size_t{i} * kSimulatedBlockBytes);
    }
    return kErrorSuccess;
  });
}

Win32Error SimulatedDriveBackend::WriteBlocks(std::wstring_view serial,
                                              uint32_t block, uint32_t count,
                                              std::span<const uint8_t> data) {
  if (!BlocksFit(block, count, data.size())) return kErrorInvalidParameter;
  // Writes run inside a store change so the blocks are saved; each block stored is exactly one
  // block of the caller's data, and bytes past count blocks are ignored.
  return WithDrive(store_, serial, true, [&](SimulatedDrive& found) {
    if (found.fail_usage_write) return kErrorIoDevice;
    for (uint32_t i = 0; i < count; ++i) {
      auto part =
          data.subspan(size_t{i} * kSimulatedBlockBytes, kSimulatedBlockBytes);
      found.blocks[block + i].assign(part.begin(), part.end());
    }
    return kErrorSuccess;
  });
}

DeviceInterfaces& SimulatedDriveBackend::ButtonInterfaces() {
  // The wrapped interfaces, so callers see the security devices as well as the device nodes.
  return *with_security_;
}

std::unique_ptr<SimulatedDriveBackend> NewSimulatedDriveBackend() {
  return std::make_unique<SimulatedDriveBackend>(posix::KorvexRoot());
}

}  // namespace korvex
