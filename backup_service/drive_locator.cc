#include "backup_service/drive_locator.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "shared/dev_info_fields.h"

namespace korvex {

namespace {

// How many volume entries of a record can be trusted: no more than it says,
// nor than its fields hold; none for a locked drive, whose volumes field
// holds a word, not letters.
size_t VolumeEntries(const KVX_DEV_INFO_STRUCT& drive) {
  if (IsLockedVolumesText(drive)) return 0;
  return std::min<size_t>(drive.volumeCount, kMaxVolumeEntries);
}

}  // namespace

DeviceScan LibraryDeviceScan(PanelLibrary& library) {
  return [&library](uint32_t& count,
                    std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table) {
    return library.ScanForDevices(count, table);
  };
}

DriveLocator::DriveLocator(DeviceScan scan) : scan_(std::move(scan)) {}

bool DriveLocator::FindDrive(
    const std::function<bool(const KVX_DEV_INFO_STRUCT&)>& visit) const {
  if (!scan_) return false;
  // 76 KB: on the heap, since lookups run on worker threads.
  auto table = std::make_unique<KvxScanTable>();
  uint32_t count = 0;
  scan_(count, *table);
  const size_t valid = std::min<size_t>(count, kMaxScannedDrives);
  for (size_t i = 0; i < valid; ++i) {
    if (visit((*table)[i])) return true;
  }
  return false;
}

bool DriveLocator::DriveLetterForSerial(std::wstring_view serial,
                                        wchar_t* letter) const {
  return FindDrive([&](const KVX_DEV_INFO_STRUCT& drive) {
    if (SerialNumberOf(drive) != serial) return false;
    const size_t volumes = VolumeEntries(drive);
    for (size_t v = 0; v < volumes; ++v) {
      if (drive.volumeTypes[v] == kPartitionNtfs) {
        *letter = VolumeLetterOf(drive, v);
        return true;
      }
    }
    return false;
  });
}

bool DriveLocator::SerialForDriveLetter(std::wstring_view drive,
                                        std::wstring* serial) const {
  if (drive.empty()) return false;
  return FindDrive([&](const KVX_DEV_INFO_STRUCT& record) {
    const size_t volumes = VolumeEntries(record);
    for (size_t v = 0; v < volumes; ++v) {
      if (VolumeLetterOf(record, v) == drive[0]) {
        *serial = SerialNumberOf(record);
        return true;
      }
    }
    return false;
  });
}

}  // namespace korvex
