// The security devices of the simulated drives. A drive that keeps a usage
// record (flag usage) has one unless told otherwise (`security_device`):
// its scan record names it in `securityPath`, and it answers the read and
// write requests of the discrete data blocks (0x23002C, 0x230030) with the
// 523-byte buffer (length, block number, block count, the data, a zero).
// The blocks are the drive's own, the same that the library's discrete
// command reads and writes; the failures that kvxsim sets hold for both.
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_SECURITY_DEVICE_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_SECURITY_DEVICE_H_

#include <memory>
#include <string>
#include <string_view>

#include "devices/drive_backend.h"
#include "devices/simulated/simulated_drives.h"
#include "platform/device_interfaces.h"

namespace korvex {

// "\\?\SCSI#KVX_SECURITY#<serial>#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}".
std::wstring SimulatedSecurityPath(std::wstring_view serial);

// The button interfaces of `inner` with the security devices beside them:
// Open of a security path gives the device of an attached drive that has
// one (else 2); every other call goes to `inner`. None is owned.
std::unique_ptr<DeviceInterfaces> NewInterfacesWithSecurityDevices(
    DeviceInterfaces& inner, DriveBackend& blocks, SimulatedDrives& store);

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_SECURITY_DEVICE_H_
