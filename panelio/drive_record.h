// The scan record of a simulated drive.
#ifndef KORVEX_PANELIO_DRIVE_RECORD_H_
#define KORVEX_PANELIO_DRIVE_RECORD_H_

#include <cstdint>
#include <span>

#include "platform/simulated_drives.h"
#include "shared/driver_interface.h"

namespace korvex {

// Fills `record` from zero. Text fields are cut to their size (the serial
// number keeps its terminator). A locked drive shows "LOCKED" in place of
// its volumes and reports no volume: its volumes cannot be read until it is
// unlocked, and no letter of "LOCKED" may pass for one of its volumes.
void FillDriveRecord(const SimulatedDrive& drive, KVX_DEV_INFO_STRUCT* record);

// Zeroes `table` and fills it from record 0 with the attached drives of
// `drives`, in their order, at most kMaxScannedDrives. Returns the count.
uint32_t FillScanTable(std::span<const SimulatedDrive> drives,
                       std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table);

}  // namespace korvex

#endif  // KORVEX_PANELIO_DRIVE_RECORD_H_
