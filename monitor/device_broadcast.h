// The data block of the drive driver's broadcast (DBT_USERDEFINED): read
// with every bound checked, since any program can send one.
//
//   offset   4  device type, 32 bits; must be 0
//   offset  20  event name, 8-bit, zero-terminated within bytes 20 to 79;
//               must be "KVX\Event"
//   offset  80  the drive's device interface path, 8-bit, zero-terminated
//               within bytes 80 to 347, with its class GUID from the last
//               "{" on
//   offset 348  event code, 16 bits; 0x402 is a button press
#ifndef KORVEX_MONITOR_DEVICE_BROADCAST_H_
#define KORVEX_MONITOR_DEVICE_BROADCAST_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/device_interfaces.h"

namespace korvex {

inline constexpr size_t kBroadcastBytes = 350;
inline constexpr size_t kBroadcastTypeOffset = 4;
inline constexpr size_t kBroadcastNameOffset = 20;
inline constexpr size_t kBroadcastPathOffset = 80;
inline constexpr size_t kBroadcastCodeOffset = 348;
inline constexpr std::wstring_view kBroadcastEventName = L"KVX\\Event";
inline constexpr uint16_t kBroadcastButtonPress = 0x402;

enum class BroadcastVerdict {
  kButtonPress,       // a press of the drive at `path`: look it up by `key`
  kTooShort,          // fewer than kBroadcastBytes bytes
  kNotDeviceType0,    // device type other than 0
  kNameUnended,       // the name does not end within its field
  kOtherName,         // not the drive driver's event
  kPathUnended,       // the path does not end within its field
  kPathWithoutClass,  // the path has no "{"
  kOtherCode,         // an event code other than a press
};

struct DeviceBroadcast {
  BroadcastVerdict verdict = BroadcastVerdict::kTooShort;
  // Read as far as the verdict let them be read (each within its field).
  std::wstring name;
  std::wstring path;
  std::wstring key;  // the registry key of the path's device instance
  uint16_t code = 0;
};

// Reads a broadcast's data block. Nothing past `block` is ever read.
DeviceBroadcast ParseDeviceBroadcast(std::span<const uint8_t> block);

// The serial number in a device instance id: its last component (after the
// last "\"), cut before the first blank or underscore.
std::wstring SerialOfDeviceInstance(std::wstring_view instance);

// A line for the log saying why a broadcast was ignored.
std::wstring_view BroadcastVerdictText(BroadcastVerdict verdict);

}  // namespace korvex

#endif  // KORVEX_MONITOR_DEVICE_BROADCAST_H_
