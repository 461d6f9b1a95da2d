#include "backup_service/backup_scheduler.h"

#include <chrono>
#include <utility>

#include "platform/wait.h"

namespace korvex {

BackupScheduler::BackupScheduler(FileSystem& files, LocalClock& clock,
                                 SchedulerTimer& timer,
                                 std::wstring data_folder, Event& stop,
                                 Event& reschedule,
                                 std::function<void()> backup_now)
    : files_(files),
      clock_(clock),
      timer_(timer),
      data_folder_(std::move(data_folder)),
      stop_(stop),
      reschedule_(reschedule),
      backup_now_(std::move(backup_now)) {}

void BackupScheduler::Run() {
  ScheduleFile schedule(files_, data_folder_);
  NextBackupFile next(files_, data_folder_);
  ArmAtStart(schedule, next);

  Waitable* const objects[] = {&stop_, &reschedule_, &timer_.waitable()};
  for (;;) {
    switch (WaitAny(objects, kIdleWaitMs)) {
      case kWaitObject0:
        return;
      case kWaitObject0 + 1:
        Reschedule(schedule, next);
        break;
      case kWaitObject0 + 2:
        if (!Fire(schedule, next)) return;
        break;
      default:
        // A time-out, or a failed wait: wait again.
        break;
    }
  }
}

void BackupScheduler::ArmAtStart(ScheduleFile& schedule, NextBackupFile& next) {
  // Without a schedule file and without a time on file, the service has
  // never been given a schedule: the default 22:00 stays unarmed.
  if (!schedule.valid() && next.next_time() == 0) return;
  std::optional<NextBackup> next_backup = Compute(schedule);
  if (next_backup) {
    Arm(*next_backup, next);
  } else {
    Disarm(next);
  }
}

void BackupScheduler::Reschedule(ScheduleFile& schedule, NextBackupFile& next) {
  // A file that cannot be read keeps the schedule it had.
  schedule.Reload();
  std::optional<NextBackup> next_backup = Compute(schedule);
  if (next_backup) {
    Arm(*next_backup, next);
  } else {
    Disarm(next);
  }
}

bool BackupScheduler::Fire(const ScheduleFile& schedule, NextBackupFile& next) {
  std::optional<NextBackup> next_backup = Compute(schedule);
  // Switched off since the timer was armed.
  if (!next_backup) return true;
  backup_now_();
  // Within the scheduled minute the next time is now itself; wait until the
  // minute has passed, so that the timer does not fire again for it. The
  // timer paces the wait: it has just fired, and is armed anew below.
  Waitable* const objects[] = {&stop_, &timer_.waitable()};
  for (int retry = 0;
       retry < kMaxRetries && next_backup && next_backup->seconds_until == 0;
       ++retry) {
    timer_.Set(std::chrono::milliseconds(kRetryWaitMs));
    if (WaitAny(objects, kInfinite) == kWaitObject0) return false;
    next_backup = Compute(schedule);
  }
  if (next_backup) Arm(*next_backup, next);
  return true;
}

std::optional<NextBackup> BackupScheduler::Compute(
    const ScheduleFile& schedule) {
  return NextBackupTime(schedule.schedule(), clock_.Now());
}

void BackupScheduler::Arm(const NextBackup& next_backup, NextBackupFile& next) {
  // The file is only shown to the user: a failed write leaves the timer
  // armed all the same.
  next.Store(next_backup.next_time);
  timer_.Set(std::chrono::seconds(next_backup.seconds_until));
}

void BackupScheduler::Disarm(NextBackupFile& next) {
  timer_.Cancel();
  if (next.next_time() != 0) next.Store(0);
}

}  // namespace korvex
