// What the plug-and-play manager and the drive driver would leave for the
// monitor to read: the DeviceClasses keys of an attached drive's interfaces
// and the driver's broadcast of a button press.
#ifndef KORVEX_TOOLS_KVXSIM_BROADCAST_H_
#define KORVEX_TOOLS_KVXSIM_BROADCAST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"
#include "platform/win32_error.h"
#include "tools/kvxsim_options.h"

namespace korvex {

// The path of drive `serial`'s disk interface, the one its driver names in
// a broadcast.
std::wstring DiskInterfacePath(std::wstring_view serial);

// Writes the DeviceClasses key of each interface of the drive (its disk,
// its 1394 front panel, its HID interface) with a "DeviceInstance" that
// ends in the serial number, an underscore and a suffix.
Win32Error WriteDeviceClasses(SettingsStore& settings,
                              std::wstring_view serial);

// The 350-byte data block of `command` (a broadcast).
std::vector<uint8_t> BroadcastBlock(const KvxsimCommand& command);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KVXSIM_BROADCAST_H_
