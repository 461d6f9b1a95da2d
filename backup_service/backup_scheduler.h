// BackupScheduler: the body of the job controller's SchedulerThread. It
// keeps the schedule of "schedConfig.txt" armed on a one-shot timer and,
// when the timer fires, raises the same backup-now request as a client's
// backup command. After every arming it writes the absolute next time into
// "nextBackup.txt" for the manager application to show.
//
// A backup time that passed while the service was not running is not made
// up: the next time is always computed from the current time. A schedule
// that is off, or on without a day, is never armed; the next time shown is
// then 0 (none).
//
// The clock and the timer are passed in, so that tests drive both and fire
// a schedule without waiting for it.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_SCHEDULER_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_SCHEDULER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backup_service/local_clock.h"
#include "backup_service/next_backup_file.h"
#include "backup_service/next_backup_time.h"
#include "backup_service/schedule_file.h"
#include "backup_service/scheduler_timer.h"
#include "platform/event.h"
#include "platform/file_system.h"

namespace korvex {

class BackupScheduler {
 public:
  // How often the thread wakes without a reason, and how it waits for the
  // scheduled minute to pass after a backup was requested in it.
  static constexpr uint32_t kIdleWaitMs = 60000;
  static constexpr uint32_t kRetryWaitMs = 1000;
  static constexpr int kMaxRetries = 61;

  // `stop` (manual reset) ends the thread; `reschedule` (auto reset) asks
  // it to read the schedule again; `backup_now` raises the backup request.
  // Everything passed in must outlive the scheduler.
  BackupScheduler(FileSystem& files, LocalClock& clock, SchedulerTimer& timer,
                  std::wstring data_folder, Event& stop, Event& reschedule,
                  std::function<void()> backup_now);

  // Runs until `stop` is set.
  void Run();

 private:
  // Reads both files and arms the timer for a schedule that was read, or
  // one that armed it before (a next time is on file).
  void ArmAtStart(ScheduleFile& schedule, NextBackupFile& next);
  void Reschedule(ScheduleFile& schedule, NextBackupFile& next);
  // The timer fired: requests the backup and arms the next one. False when
  // `stop` was set while it waited for the minute to pass.
  bool Fire(const ScheduleFile& schedule, NextBackupFile& next);
  std::optional<NextBackup> Compute(const ScheduleFile& schedule);
  void Arm(const NextBackup& next_backup, NextBackupFile& next);
  void Disarm(NextBackupFile& next);

  FileSystem& files_;
  LocalClock& clock_;
  SchedulerTimer& timer_;
  const std::wstring data_folder_;
  Event& stop_;
  Event& reschedule_;
  const std::function<void()> backup_now_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_SCHEDULER_H_
