/*
 * Turns a simulated drive into the fixed-layout scan record and collects the records of attached
 * drives. The record starts zeroed, so any field not written stays zero.
 */
#include "devices/simulated/drive_record.h"

#include <algorithm>
#include <cstring>

#include "devices/simulated/simulated_security_device.h"
#include "shared/dev_info_fields.h"

namespace korvex {

void FillDriveRecord(const SimulatedDrive& drive, KVX_DEV_INFO_STRUCT* record) {
  // Zeroing first makes unset fields, terminators and the spare volume slots zero whatever the
  // caller's buffer held.
  std::memset(record, 0, sizeof *record);
  // The serial is cut to kMaxSerialNumberLength units, leaving the field's last unit zero as its
  // terminator.
  SetFieldText(std::span(record->serialNumber).first(kMaxSerialNumberLength),
               drive.serial);
  SetFieldText(record->productId, drive.product);
  SetFieldText(record->revision, drive.revision);
  record->capacityGB = drive.capacity_gb;
  record->interfaceCount = drive.interface_count;

  const SimulatedDriveFlags& flags = drive.flags;
  record->flags = flags.poll ? kDevFlagPollButton : 0;
  record->mirrorFlag = flags.mirror ? 1 : 0;
  record->usageRecordFlag = flags.usage ? 1 : 0;
  record->lockedFlag = flags.locked ? 1 : 0;
  record->unlockBlockedFlag = flags.unlock_blocked ? 1 : 0;
  record->ownBackupFlag = flags.own_backup ? 1 : 0;
  record->miniFlag = flags.mini ? 1 : 0;
  record->modelFlagUsb = flags.usb ? 1 : 0;
  record->modelFlagB = flags.b ? 1 : 0;
  // The security path is filled only when usage is on and the drive has a security device.
  if (flags.usage && drive.security_device) {
    SetFieldText(record->securityPath, SimulatedSecurityPath(drive.serial));
  }

  // The early return leaves volumeCount and volumeTypes at zero from the memset.
  if (flags.locked) {
    SetFieldText(record->volumes, L"LOCKED");
    return;
  }
  // volumeTypes has room for the zero after the last of these.
  const size_t count = std::min(drive.volumes.size(), kMaxVolumeEntries);
  for (size_t i = 0; i < count; ++i) {
    const SimulatedVolume& volume = drive.volumes[i];
    // Each volume takes kVolumeEntryUnits units holding letter, ':' and a zero.
    char16_t* entry = record->volumes + i * kVolumeEntryUnits;
    entry[0] = static_cast<char16_t>(volume.letter);
    entry[1] = u':';
    entry[2] = u'\0';
    record->volumeTypes[i] = volume.partition_type;
  }
  record->volumeCount = static_cast<uint32_t>(count);
}

std::vector<KVX_DEV_INFO_STRUCT> ScanRecords(
    std::span<const SimulatedDrive> drives) {
  std::vector<KVX_DEV_INFO_STRUCT> records;
  for (const SimulatedDrive& drive : drives) {
    // Filled in place in the vector's new element, in the order of drives.
    if (drive.attached) FillDriveRecord(drive, &records.emplace_back());
  }
  return records;
}

}  // namespace korvex
