// The one-shot timer that the backup scheduler arms and waits on. The
// service uses the platform's waitable timer; tests pass one that fires
// when they move their clock on, so that a schedule fires without waiting
// for the time of day it names.
#ifndef KORVEX_BACKUP_SERVICE_SCHEDULER_TIMER_H_
#define KORVEX_BACKUP_SERVICE_SCHEDULER_TIMER_H_

#include <chrono>
#include <memory>

#include "platform/wait.h"

namespace korvex {

class SchedulerTimer {
 public:
  virtual ~SchedulerTimer() = default;

  // Arms the timer to fire `delay` from now (zero or less: at once),
  // replacing an earlier arming and a firing that no wait has taken yet.
  virtual void Set(std::chrono::milliseconds delay) = 0;
  // Disarms the timer; a firing that no wait has taken yet stays.
  virtual void Cancel() = 0;
  // What a wait takes a firing from: each firing releases one wait.
  virtual Waitable& waitable() = 0;
};

// The platform's waitable timer (auto reset), on the steady clock.
std::unique_ptr<SchedulerTimer> NewSchedulerTimer();

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SCHEDULER_TIMER_H_
