#include "backup_service/backup_scheduler.h"

#include <utility>

#include "platform/wait.h"

namespace korvex {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

}  // namespace

BackupScheduler::BackupScheduler(FileSystem& files, LocalClock& clock,
                                 std::wstring data_folder, Event& stop,
                                 Event& reschedule,
                                 std::function<void()> backup_now)
    : files_(files),
      clock_(clock),
      data_folder_(std::move(data_folder)),
      stop_(stop),
      reschedule_(reschedule),
      backup_now_(std::move(backup_now)) {}

void BackupScheduler::Run() {
  WaitableTimer timer(WaitableTimer::ResetMode::kAuto);
  ScheduleFile schedule(files_, data_folder_);
  NextBackupFile next(files_, data_folder_);
  ArmAtStart(timer, schedule, next);

  Waitable* const objects[] = {&stop_, &reschedule_, &timer};
  for (;;) {
    switch (WaitAny(objects, kIdleWaitMs)) {
      case kWaitObject0:
        return;
      case kWaitObject0 + 1:
        Reschedule(timer, schedule, next);
        break;
      case kWaitObject0 + 2:
        if (!Fire(timer, schedule, next)) return;
        break;
      default:
        // A time-out, or a failed wait: wait again.
        break;
    }
  }
}

void BackupScheduler::ArmAtStart(WaitableTimer& timer, ScheduleFile& schedule,
                                 NextBackupFile& next) {
  // Without a schedule file and without a time on file, the service has
  // never been given a schedule: the default 22:00 stays unarmed.
  if (!schedule.valid() && next.next_time() == 0) return;
  std::optional<NextBackup> next_backup = Compute(schedule);
  if (next_backup) {
    Arm(timer, *next_backup, next);
  } else {
    Disarm(timer, next);
  }
}

void BackupScheduler::Reschedule(WaitableTimer& timer, ScheduleFile& schedule,
                                 NextBackupFile& next) {
  // A file that cannot be read keeps the schedule it had.
  schedule.Reload();
  std::optional<NextBackup> next_backup = Compute(schedule);
  if (next_backup) {
    Arm(timer, *next_backup, next);
  } else {
    Disarm(timer, next);
  }
}

bool BackupScheduler::Fire(WaitableTimer& timer, const ScheduleFile& schedule,
                           NextBackupFile& next) {
  std::optional<NextBackup> next_backup = Compute(schedule);
  // Switched off since the timer was armed.
  if (!next_backup) return true;
  backup_now_();
  // Within the scheduled minute the next time is now itself; wait until the
  // minute has passed, so that the timer does not fire again for it.
  for (int retry = 0;
       retry < kMaxRetries && next_backup && next_backup->seconds_until == 0;
       ++retry) {
    if (stop_.Wait(kRetryWaitMs)) return false;
    next_backup = Compute(schedule);
  }
  if (next_backup) Arm(timer, *next_backup, next);
  return true;
}

std::optional<NextBackup> BackupScheduler::Compute(
    const ScheduleFile& schedule) {
  return NextBackupTime(schedule.schedule(), clock_.Now());
}

void BackupScheduler::Arm(WaitableTimer& timer, const NextBackup& next_backup,
                          NextBackupFile& next) {
  // The file is only shown to the user: a failed write leaves the timer
  // armed all the same.
  next.Store(next_backup.next_time);
  int64_t due = -int64_t{next_backup.seconds_until} * kTicksPerSecond;
  // A due time of 0 would be an absolute time; -1 fires as soon.
  if (due == 0) due = -1;
  timer.Set(due);
}

void BackupScheduler::Disarm(WaitableTimer& timer, NextBackupFile& next) {
  timer.Cancel();
  if (next.next_time() != 0) next.Store(0);
}

}  // namespace korvex
