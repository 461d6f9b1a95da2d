/*
 * Produces what the simulated monitor reads about a drive with a given serial number: the registry
 * keys of the drive's disk, front-panel and HID interfaces, and the fixed-size data block of a
 * button-press broadcast. DiskInterfacePath builds the one interface path that both
 * WriteDeviceClasses and BroadcastBlock use, so a broadcast names the disk interface that the keys
 * describe. WriteDeviceClasses writes into the settings store. BroadcastBlock only builds bytes
 * and has no state.
 */
#include "tools/kvxsim_broadcast.h"

#include <algorithm>

#include "devices/simulated/device_nodes.h"
#include "platform/device_interfaces.h"
#include "platform/text.h"

namespace korvex {
namespace {

// GUID_DEVINTERFACE_DISK.
constexpr std::wstring_view kDiskClass =
    L"{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// The block's layout, as the monitor reads it.
constexpr size_t kBlockBytes = 350;
// The fields sit at type 4..7, name 20..79, path 80..347 and code 348..349. Each Put ends where
// the next field starts, so the fields never overlap.
constexpr size_t kTypeOffset = 4;
constexpr size_t kNameOffset = 20;
constexpr size_t kPathOffset = 80;
constexpr size_t kCodeOffset = 348;

// Copies `text` into [at, end), leaving what does not fit out.
void Put(std::vector<uint8_t>* block, size_t at, size_t end,
         std::string_view text) {
  // Text longer than the field is cut at the field's end. The block starts zeroed, so the bytes
  // after a shorter text stay 0.
  const size_t size = std::min(text.size(), end - at);
  std::copy(text.begin(), text.begin() + size, block->begin() + at);
}

}  // namespace

// A serial S gives "\\?\USBSTOR#Disk&Ven_Korvex&Prod_Tapstone#S#" followed by the disk class.
std::wstring DiskInterfacePath(std::wstring_view serial) {
  return L"\\\\?\\USBSTOR#Disk&Ven_Korvex&Prod_Tapstone#" +
         std::wstring(serial) + L"#" + std::wstring(kDiskClass);
}

Win32Error WriteDeviceClasses(SettingsStore& settings,
                              std::wstring_view serial) {
  const std::wstring name(serial);
  const struct {
    std::wstring path;
    std::wstring instance;
  } interfaces[] = {
      {DiskInterfacePath(serial),
       L"USBSTOR\\DISK&VEN_KORVEX&PROD_TAPSTONE\\" + name + L"_00"},
      {simulated::DeviceNodePath(simulated::DeviceNodeName(
           simulated::DeviceNodeKind::kFrontPanel, serial)),
       L"1394\\KVX_FRONT_PANEL\\" + name + L"_01"},
      {simulated::DeviceNodePath(simulated::DeviceNodeName(
           simulated::DeviceNodeKind::kDriveHid, serial)),
       L"HID\\KVX_TAPSTONE\\" + name + L"_02"},
  };
  for (const auto& interface : interfaces) {
    const std::wstring key = DeviceInterfaceKey(interface.path);
    if (key.empty()) continue;  // a serial number no node can carry
    // The loop stops at the first failing write and returns its error. Keys written before it stay
    // in the store.
    if (Win32Error error =
            settings.CreateKey(RegistryHive::kLocalMachine, key, nullptr)) {
      return error;
    }
    if (Win32Error error =
            settings.WriteString(RegistryHive::kLocalMachine, key,
                                 kDeviceInstanceValue, interface.instance)) {
      return error;
    }
  }
  return kErrorSuccess;
}

std::vector<uint8_t> BroadcastBlock(const KvxsimCommand& command) {
  std::vector<uint8_t> block(kBlockBytes, 0);
  // The 32-bit type is stored low byte first: 0x0102 gives the bytes 02 01 00 00 at offsets 4 to
  // 7.
  for (size_t i = 0; i < 4; ++i) {
    block[kTypeOffset + i] =
        static_cast<uint8_t>(command.broadcast_type >> (8 * i));
  }
  Put(&block, kNameOffset, kPathOffset, command.broadcast_name);
  // The path is encoded as UTF-8 and cut to the 268 bytes between kPathOffset and kCodeOffset.
  Put(&block, kPathOffset, kCodeOffset,
      EncodeUtf8(DiskInterfacePath(command.serial)));
  // Only the low 16 bits of the code are kept, stored low byte first.
  block[kCodeOffset] = static_cast<uint8_t>(command.broadcast_code);
  block[kCodeOffset + 1] = static_cast<uint8_t>(command.broadcast_code >> 8);
  return block;
}

}  // namespace korvex
