// The scan record of a simulated drive.
#ifndef KORVEX_DEVICES_SIMULATED_DRIVE_RECORD_H_
#define KORVEX_DEVICES_SIMULATED_DRIVE_RECORD_H_

#include <span>
#include <vector>

#include "platform/simulated_drives.h"
#include "shared/driver_interface.h"

namespace korvex {

// Fills `record` from zero. Text fields are cut to their size (the serial
// number keeps its terminator). A locked drive shows "LOCKED" in place of
// its volumes and reports no volume: its volumes cannot be read until it is
// unlocked, and no letter of "LOCKED" may pass for one of its volumes.
void FillDriveRecord(const SimulatedDrive& drive, KVX_DEV_INFO_STRUCT* record);

// The records of the attached drives of `drives`, in their order.
std::vector<KVX_DEV_INFO_STRUCT> ScanRecords(
    std::span<const SimulatedDrive> drives);

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_DRIVE_RECORD_H_
