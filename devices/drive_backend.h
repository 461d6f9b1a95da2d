// DriveBackend: everything the system asks of the Tapstone drives attached
// to this machine, named after the drives rather than the host. The
// driver-interface library (panelio), the namespace's drive letters and the
// monitor's button interfaces all stand on one backend, which each
// program's main builds and passes down: the simulated drives of kvxsim now
// (devices/simulated), the host's own drives later (devices/linux).
//
// Every method is safe to call from any thread. Results are Win32 codes;
// a drive named by a serial number that is not attached now gives
// kErrorDeviceNotConnected (1167) and leaves the output zeroed.
#ifndef KORVEX_DEVICES_DRIVE_BACKEND_H_
#define KORVEX_DEVICES_DRIVE_BACKEND_H_

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/attached_volumes.h"
#include "platform/device_interfaces.h"
#include "platform/win32_error.h"
#include "shared/driver_interface.h"

namespace korvex {

class DriveBackend : public AttachedVolumes {
 public:
  // The scan records of the attached drives, in attach order (not cut to
  // kMaxScannedDrives: the library does that). None attached is success
  // with an empty list; fails only when the backend's state cannot be
  // read, and then leaves the list empty.
  virtual Win32Error Scan(std::vector<KVX_DEV_INFO_STRUCT>* records) = 0;

  // VPD page kVpdPageInterfaces (0xC2) or kVpdPageStatus (0xC3) of the
  // drive, zero-filled first. A status page reports a waiting button press
  // once: the inquiry that reports it consumes it. kErrorNotSupported (50)
  // for any other page.
  virtual Win32Error VpdPage(std::wstring_view serial, uint8_t page,
                             std::span<uint8_t, kDriveBlockBytes> page_out) = 0;

  // The SMART log page kLogPageSmart (0x31), cut to the buffer, which is
  // zero-filled first. kErrorNotSupported for any other page.
  virtual Win32Error SmartLog(std::wstring_view serial, uint8_t page,
                              std::span<uint8_t> buffer) = 0;

  // The drive's discrete data blocks of kDriveBlockBytes each (the usage
  // record lives in block 1): `count` blocks from `block`, the buffer
  // holding at least count blocks. A block never written reads as zeros.
  // kErrorInvalidParameter (87) for blocks the drive does not have or a
  // buffer too small; nothing is written then. A write is whole: a reader
  // sees the old blocks or the new ones.
  virtual Win32Error ReadBlocks(std::wstring_view serial, uint32_t block,
                                uint32_t count, std::span<uint8_t> data) = 0;
  virtual Win32Error WriteBlocks(std::wstring_view serial, uint32_t block,
                                 uint32_t count,
                                 std::span<const uint8_t> data) = 0;

  // The button interfaces the attached drives present (a 1394 front panel,
  // a HID interface), with their device-change notifications. Owned by the
  // backend and valid as long as it is.
  virtual DeviceInterfaces& ButtonInterfaces() = 0;

  // Blocks until ChangeCount() differs from `seen` or `timeout` passes;
  // returns ChangeCount() then. Other threads' calls are not held up.
  virtual uint64_t WaitForChange(uint64_t seen,
                                 std::chrono::milliseconds timeout) = 0;
};

}  // namespace korvex

#endif  // KORVEX_DEVICES_DRIVE_BACKEND_H_
