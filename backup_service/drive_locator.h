// DriveLocator: joins the serial number of an attached Tapstone drive and
// the drive letters of its volumes, through a fresh device scan for every
// question (drives come and go between two questions).
#ifndef KORVEX_BACKUP_SERVICE_DRIVE_LOCATOR_H_
#define KORVEX_BACKUP_SERVICE_DRIVE_LOCATOR_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "panelio/panel_library.h"
#include "shared/driver_interface.h"

namespace korvex {

// A device scan in the manner of KVXScanForDevices: fills `table` from
// record 0 and sets `count`. The table it receives is zeroed.
using DeviceScan = std::function<int32_t(
    uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table)>;

// The scan of a driver-interface library object, which must outlive the
// scan.
DeviceScan LibraryDeviceScan(PanelLibrary& library);

class DriveLocator {
 public:
  explicit DriveLocator(DeviceScan scan);

  // The letter of the first NTFS volume of the first scanned drive whose
  // serial number is `serial` (exact, case-sensitive) and that has one;
  // drives with that serial number but no NTFS volume are passed over.
  bool DriveLetterForSerial(std::wstring_view serial, wchar_t* letter) const;

  // The serial number of the first scanned drive with a volume whose letter
  // is the first character of `drive` (exact, case-sensitive).
  bool SerialForDriveLetter(std::wstring_view drive,
                            std::wstring* serial) const;

 private:
  // Calls `visit` for each valid record of a fresh scan, in table order,
  // until it returns true; returns whether one did.
  bool FindDrive(
      const std::function<bool(const KVX_DEV_INFO_STRUCT&)>& visit) const;

  DeviceScan scan_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_DRIVE_LOCATOR_H_
