#include "panelio/panel_library.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "panelio/drive_record.h"
#include "panelio/log_format.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Levels written whatever the mask: the banner (0xFFFF shares these bits),
// the session shut-down line and errors.
constexpr uint32_t kAlwaysLogged = kKvxLogShutdown | kKvxLogError;

}  // namespace

bool ShouldLog(uint32_t mask, uint32_t level) {
  return (level & (mask | kAlwaysLogged)) != 0;
}

PanelLibrary::PanelLibrary(FileSystem* file_system, SimulatedDrives* drives,
                           SettingsOpener open_settings)
    : file_system_(file_system),
      drives_(drives),
      open_settings_(std::move(open_settings)) {}

void PanelLibrary::SetLogFile(uint32_t mask, std::wstring_view path) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_mask_ = mask;
  log_path_ = path;
}

void PanelLibrary::CloseLog() {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_mask_ = 0;
  log_path_.clear();
}

void PanelLibrary::Log(uint32_t level, std::wstring_view format,
                       std::span<const KvxLogArg> args) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  if (log_path_.empty() || !ShouldLog(log_mask_, level)) return;
  std::string entry = EncodeUtf8(FormatLogText(format, args));
  if (entry.empty() || entry.back() != '\n') entry += '\n';

  // Opened for each entry, so that a log removed or replaced while the
  // program runs is simply started again. A link in its place is refused.
  std::unique_ptr<File> file;
  OpenOptions options;
  options.access = kGenericWrite;
  options.disposition = CreateDisposition::kOpenAlways;
  options.safe = true;
  if (file_system_->OpenFile(log_path_, options, &file) != kErrorSuccess) {
    return;  // logging must never stop the caller
  }
  int64_t position = 0;
  size_t written = 0;
  if (file->Seek(0, SeekOrigin::kEnd, &position) == kErrorSuccess) {
    file->Write(entry.data(), entry.size(), &written);
  }
}

bool PanelLibrary::BackendUsable() {
  std::vector<SimulatedDrive> drives;
  return drives_->Load(&drives, nullptr) == kErrorSuccess;
}

int32_t PanelLibrary::ScanForDevices(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
  std::vector<SimulatedDrive> drives;
  const Win32Error error = drives_->Load(&drives, nullptr);
  if (error != kErrorSuccess) drives.clear();
  count = FillScanTable(drives, table);
  return static_cast<int32_t>(error);
}

namespace {

// Runs `use` on the attached drive that `record` names, inside a change of
// the store when `change` is set (so a latched press is taken once).
Win32Error WithDrive(SimulatedDrives* store, const KVX_DEV_INFO_STRUCT& record,
                     bool change,
                     const std::function<Win32Error(SimulatedDrive&)>& use) {
  const std::wstring serial = SerialNumberOf(record);
  auto find = [&](std::vector<SimulatedDrive>& drives) -> SimulatedDrive* {
    for (SimulatedDrive& drive : drives) {
      if (drive.serial == serial && drive.attached) return &drive;
    }
    return nullptr;
  };
  if (!change) {
    std::vector<SimulatedDrive> drives;
    if (Win32Error error = store->Load(&drives, nullptr)) return error;
    SimulatedDrive* drive = find(drives);
    return drive == nullptr ? kErrorDeviceNotConnected : use(*drive);
  }
  return store->Update([&](std::vector<SimulatedDrive>& drives) {
    SimulatedDrive* drive = find(drives);
    return drive == nullptr ? kErrorDeviceNotConnected : use(*drive);
  });
}

}  // namespace

int32_t PanelLibrary::ReadAction(std::wstring_view serial,
                                 std::span<wchar_t> out) {
  if (!out.empty()) out[0] = L'\0';
  if (!open_settings_ || out.empty() || serial.empty()) {
    return kErrorFileNotFound;
  }
  std::unique_ptr<SettingsStore> settings = open_settings_();
  if (settings == nullptr) return kErrorFileNotFound;
  std::wstring text;
  if (Win32Error error = settings->ReadString(
          RegistryHive::kLocalMachine, kButtonActionsKey, serial, &text)) {
    return static_cast<int32_t>(error);
  }
  const size_t length = std::min(text.size(), out.size() - 1);
  std::copy_n(text.begin(), length, out.begin());
  out[length] = L'\0';
  return 0;
}

int32_t PanelLibrary::VpdInquiry(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                                 std::span<uint8_t, kDriveBlockBytes> buffer) {
  if (page != kVpdPageStatus && page != kVpdPageInterfaces) {
    return kErrorNotSupported;
  }
  std::fill(buffer.begin(), buffer.end(), 0);
  if (page == kVpdPageInterfaces) {
    return static_cast<int32_t>(
        WithDrive(drives_, drive, false, [&](SimulatedDrive& found) {
          std::vector<uint8_t> links = found.links;
          if (links.empty()) {
            if (found.panel.front_panel_1394) {
              links.push_back(kSimulatedLink1394B);
            }
            if (found.panel.hid || links.empty()) {
              links.push_back(kSimulatedLinkUsb);
            }
          }
          const size_t room = buffer.size() - kVpdInterfacesEntriesOffset;
          const size_t n = std::min(links.size(), room);
          buffer[kVpdInterfacesCountOffset] = static_cast<uint8_t>(n);
          for (size_t i = 0; i < n; ++i) {
            buffer[kVpdInterfacesEntriesOffset + i] =
                kVpdInterfaceInUse | (links[i] & kVpdInterfaceCodeMask);
          }
          return kErrorSuccess;
        }));
  }
  // One status entry: a latched press is reported by this inquiry only.
  // The poll asks every second and a press is rare, so the drive is first
  // read without the store's lock and changed only to take a press.
  bool latched = false;
  auto fill = [&](SimulatedDrive& found, bool take_press) {
    buffer[kVpdStatusCountOffset] = 1;
    latched = found.latched_presses > 0;
    if (latched && take_press) {
      buffer[kVpdStatusEntriesOffset] = 1;
      --found.latched_presses;
    }
    if (found.mirror_failed) {
      buffer[kVpdStatusEntriesOffset + 1] = kVpdStatusMirrorFailed;
    }
    return kErrorSuccess;
  };
  Win32Error error =
      WithDrive(drives_, drive, false,
                [&](SimulatedDrive& found) { return fill(found, false); });
  if (error != kErrorSuccess || !latched) return static_cast<int32_t>(error);
  std::fill(buffer.begin(), buffer.end(), 0);
  error = WithDrive(drives_, drive, true,
                    [&](SimulatedDrive& found) { return fill(found, true); });
  return static_cast<int32_t>(error);
}

int32_t PanelLibrary::LogSense(const KVX_DEV_INFO_STRUCT& drive,
                               std::span<uint8_t> buffer, uint8_t page) {
  if (page != kLogPageSmart) return kErrorNotSupported;
  std::fill(buffer.begin(), buffer.end(), 0);
  return static_cast<int32_t>(
      WithDrive(drives_, drive, false, [&](SimulatedDrive& found) {
        uint8_t smart[kDriveBlockBytes] = {};
        smart[0] = 0x10;  // data structure revision
        uint8_t* entry = smart + kSmartAttributesOffset;
        entry[0] = kSmartAttributeTemperature;
        entry[1] = 0x22;  // status flags
        const uint32_t temperature = found.temperature;
        const uint8_t value =
            temperature >= 100 ? 1 : static_cast<uint8_t>(100 - temperature);
        entry[3] = value;
        entry[4] = value;
        entry[5] = static_cast<uint8_t>(temperature);
        entry[6] = static_cast<uint8_t>(temperature >> 8);
        std::copy_n(smart, std::min(buffer.size(), sizeof smart),
                    buffer.begin());
        return kErrorSuccess;
      }));
}

int32_t PanelLibrary::DiscreteCommand(uint32_t code,
                                      const KVX_DEV_INFO_STRUCT& drive,
                                      std::span<uint8_t> data, uint32_t block,
                                      uint32_t count) {
  if (code != kDiscreteRead && code != kDiscreteWrite) {
    return kErrorInvalidFunction;
  }
  if (count == 0 || block >= kSimulatedDiscreteBlocks ||
      count > kSimulatedDiscreteBlocks - block ||
      data.size() < size_t{count} * kSimulatedBlockBytes) {
    return kErrorInvalidParameter;
  }
  const bool write = code == kDiscreteWrite;
  return static_cast<int32_t>(
      WithDrive(drives_, drive, write, [&](SimulatedDrive& found) {
        for (uint32_t i = 0; i < count; ++i) {
          std::span<uint8_t> part = data.subspan(
              size_t{i} * kSimulatedBlockBytes, kSimulatedBlockBytes);
          std::string& stored = found.blocks[block + i];
          if (write) {
            stored.assign(reinterpret_cast<const char*>(part.data()),
                          part.size());
          } else {
            std::fill(part.begin(), part.end(), 0);
            std::copy_n(stored.begin(), std::min(stored.size(), part.size()),
                        part.begin());
          }
        }
        return kErrorSuccess;
      }));
}

}  // namespace korvex
