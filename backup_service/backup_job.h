// BackupJob: the service's one backup object. Its Run performs one whole
// backup: it reads the backup set ("KorBackConfig.txt"), backs up every
// root in file order with the engine's walk, groups the roots by
// destination drive ("device", consecutive roots of one letter), and at the
// end tells the suite how it went through DeviceStatus ("LastBkStat",
// "DevName", the StatusRecord), the progress record and the backup log.
//
// A device fails when any report for it sets the error flag (a file that
// could not be copied, a missing root, a folder that could not be made), when
// its drive is not attached, when the run is cancelled or its disk fills up
// while it is backed up, and when what was written to it cannot be flushed
// to the device. Before a device's result is reported, everything the run
// wrote to it is flushed, so a success means the copies survive a power
// loss.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_JOB_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_JOB_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup_service/backup_engine.h"
#include "backup_service/backup_services.h"
#include "backup_service/device_status.h"
#include "backup_service/drive_locator.h"

namespace korvex {

class BackupJob : public BackupEngine {
 public:
  // Creates the history levels (with their destination), the backup log
  // and the progress tracker, in that order.
  explicit BackupJob(BackupServices services);
  ~BackupJob() override;

  // Chooses the destination for settings and clean requests (none keeps
  // the last one) and reads its maximum level. Always true.
  bool SelectDevice(std::optional<std::wstring_view> destination) override;
  // One complete backup. False only when the backup set cannot be read;
  // true otherwise, also after a cancel.
  bool Run() override;
  // Both first remove what interrupted runs left in backup folders.
  bool CleanAllDrives() override;
  bool TrimHistory(bool all) override;
  // A run is under way for "backupInProgress" or for "LastBkStat" 2. Such
  // a run ends as Run ends it, as failed: the flag lowered, the progress
  // record done (its counts kept), the device status of
  // DeviceStatus::EndInterruptedRun.
  bool CloseInterruptedRun() override;
  // A log line with `write_log`; a failing current device with `set_error`.
  void Report(ResultCode code, std::wstring_view source,
              std::wstring_view destination, bool set_error,
              bool write_log) override;
  // False, with a "Destination is not accessible" line, when the
  // destination's drive does not answer.
  bool CheckDestination(std::wstring_view destination) override;

  // Codes as DeviceStatusCode: 0 done, 1 failed, 2 started, 3 run ended
  // (see DeviceStatus::Report).
  virtual void ReportDeviceStatus(std::wstring_view label, uint32_t code);

  // The label of a drive letter: "E: " followed by the serial number of the
  // attached drive with a volume of that letter ("E: " alone when none).
  std::wstring DeviceLabel(std::wstring_view drive) const;

  const std::wstring& current_drive() const { return current_drive_; }
  uint8_t error_flag() const { return error_flag_; }
  const DeviceStatus& device_status() const { return device_status_; }

 private:
  // Works off the pending-cleanup list for the backup roots of the backup
  // set; a line for any other folder removes nothing.
  void WorkOffLeftoversOfTheSet();
  // Ends the current device's group: flushes it and reports its result.
  void FinishDevice(uint32_t code);
  // The drive text of a destination that names its drive by serial number.
  std::wstring ResolveSerial(const std::wstring& destination) const;

  DriveLocator locator_;
  DeviceStatus device_status_;
  std::wstring current_drive_;
  uint8_t error_flag_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_JOB_H_
