// The run-time side of the simulated drives: the input that their drivers
// report to readers of their device interfaces, and stray HID devices of
// other makers.
//
// Each attached drive presents a 1394 front-panel interface and a HID
// interface as its SimulatedPanel says; the store keeps those interfaces in
// step with the drives (simulated_drives.h). Stray HID devices have no drive
// behind them: they exist from AttachStrayHid to DetachStrayHid and are
// what the monitor must tell apart from the drives by their manufacturer
// string.
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_NODES_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_NODES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

struct StrayHidDevice {
  std::wstring name;          // its key, named like a serial number
  std::wstring manufacturer;  // empty: the device has no such string
  std::wstring serial;        // empty: the device has no such string

  friend bool operator==(const StrayHidDevice&,
                         const StrayHidDevice&) = default;
};

// Implementations are safe to share between threads and processes.
class SimulatedDeviceNodes {
 public:
  virtual ~SimulatedDeviceNodes() = default;

  // Hands a panel-input value (kPanelInputButton: the button) to the 1394
  // front-panel interface of drive `serial`: every handle open on it reads
  // it once. 2 when the drive presents no such interface now.
  virtual Win32Error SendPanelInput(std::wstring_view serial,
                                    uint32_t value) = 0;

  // Hands an input report (1 to 255 bytes) to the HID interface of drive
  // `serial`, the same way. 2 when it presents none, 87 for a bad size.
  virtual Win32Error SendHidReport(std::wstring_view serial,
                                   std::span<const uint8_t> report) = 0;

  // A stray HID device arrives: 183 when one of that name is present, 87
  // for a name that cannot key a device or a string longer than a HID
  // string may be.
  virtual Win32Error AttachStrayHid(const StrayHidDevice& device) = 0;
  // It leaves: 2 when none of that name is present.
  virtual Win32Error DetachStrayHid(std::wstring_view name) = 0;
  // The present ones, ordered by name.
  virtual Win32Error ListStrayHid(std::vector<StrayHidDevice>* devices) = 0;

  // A driver's broadcast (kDbtUserDefined) with its data block of 1 to
  // kMaxDeviceEventBytes bytes, to every device-event watch: 87 for a bad
  // size.
  virtual Win32Error Broadcast(std::span<const uint8_t> block) = 0;
};

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_NODES_H_
