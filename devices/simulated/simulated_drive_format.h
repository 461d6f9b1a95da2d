// The state file of one simulated drive: UTF-8 lines of key=value.
//
//   format=1
//   serial=KX0001
//   product=Tapstone III
//   revision=1.00
//   capacity_gb=500
//   interfaces=1
//   attached=1
//   attach_order=3
//   volume=E 07 NTFS        (letter, partition type in hex, file system)
//   flag.poll=0             (one line per flag of kSimulatedFlagNames)
//   panel.1394=1            (a 1394 front-panel interface)
//   panel.old_driver=0      (its driver answers reserve "not supported")
//   panel.hid=0             (a HID interface)
//   hid.manufacturer=Korvex (empty: the device has no such string)
//   hid.serial=             (empty: the drive's serial number)
//   latched_presses=0       (polled presses not yet read)
//   mirror_failed=0
//   temperature=35          (raw value of SMART attribute 194)
//   link=usb                (VPD 0xC2 entries: 1394a, 1394b, usb; repeated)
//   block.1=<1024 hex digits>  (a discrete data block that was written)
//
// A file without the lines after the flags (an older simulator's) reads
// with their defaults: no interface, nothing latched, 35 degrees.
// Blank lines and lines starting with '#' are ignored. A backslash, CR or
// LF inside a value is written as \\, \r or \n. Keys this version does not
// know are kept (SimulatedDrive::extra) and written back after the known
// ones, so additions need no new format number; the number changes only
// when an old reader would misread the file.
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_FORMAT_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_FORMAT_H_

#include <string>
#include <string_view>

#include "devices/simulated/simulated_drives.h"
#include "platform/win32_error.h"

namespace korvex {

inline constexpr int kSimulatedDriveFormat = 1;

std::string FormatSimulatedDrive(const SimulatedDrive& drive);

// kErrorInvalidData, with `reason` telling the line and what is wrong, for
// a file that is not a state file this version can read: a missing or newer
// format line, a missing serial, a malformed number, volume or flag.
Win32Error ParseSimulatedDrive(std::string_view text, SimulatedDrive* drive,
                               std::string* reason);

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_FORMAT_H_
