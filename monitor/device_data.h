// DeviceData: the work of the monitor's device data thread. Twelve hours
// apart it reads the usage record of every drive that keeps one, checks
// it, refreshes it with what the monitor knows of the drive, the host and
// the drive's temperature, and writes it back through the drive's
// security device (or the driver-interface library where that cannot be
// opened).
//
// A record on a drive is the user's history: one that could not be read
// is never replaced, and each drive's cycle works on one copy of its scan
// record, so a rescan in between never mixes two drives.
#ifndef KORVEX_MONITOR_DEVICE_DATA_H_
#define KORVEX_MONITOR_DEVICE_DATA_H_

#include <cstdint>
#include <span>

#include "monitor/library_logger.h"
#include "monitor/monitor_host.h"
#include "monitor/scanned_drives.h"
#include "platform/event.h"
#include "shared/driver_interface.h"
#include "shared/usage_record.h"

namespace korvex {

// The pause between two passes: 12 hours.
inline constexpr uint32_t kDeviceDataPauseMs = 43200000;

enum class UsageRead {
  kValid,       // signature, checksums fine: *record holds it
  kInvalid,     // read, but not a record of ours or damaged
  kUnreadable,  // the request failed or came back short
};

class DeviceData {
 public:
  // Uses the settings, the device interfaces and the library of `host`;
  // none is owned, and they and `drives` outlive this object.
  DeviceData(const MonitorHost& host, const ScannedDrives& drives);

  // DeviceDataThread: a pass, then the pause, until `stop` is set.
  void Run(Event& stop);

  // One pass over the drives of the last scan.
  void WriteUsageRecords();

  UsageRead ReadUsageRecord(const KVX_DEV_INFO_STRUCT& drive,
                            UsageRecord* record);
  // The drive's identity, the interfaces in use, the host's system and the
  // temperature, then the checksums.
  void UpdateUsageRecord(const KVX_DEV_INFO_STRUCT& drive, UsageRecord* record);

  // A request of the drive's security device: kDiscreteRead sends `input`
  // and fills `output` (both 523 bytes), kDiscreteWrite sends `input` and
  // reads nothing. Where the device cannot be opened, the two requests go
  // through the library's discrete command instead. *returned: the bytes
  // the request gave back. True when the request succeeded.
  bool SendSecurityCommand(const KVX_DEV_INFO_STRUCT& drive, uint32_t code,
                           std::span<const uint8_t> input,
                           std::span<uint8_t> output, uint32_t* returned);

 private:
  void LogRecord(const UsageRecord& record);

  const MonitorHost host_;
  const LibraryLogger log_;
  const ScannedDrives& drives_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_DEVICE_DATA_H_
