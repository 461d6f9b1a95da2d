#include "backup_service/scheduler_timer.h"

#include <cstdint>
#include <memory>

#include "platform/waitable_timer.h"

namespace korvex {
namespace {

// 100-ns units, the waitable timer's unit.
constexpr int64_t kTicksPerMillisecond = 10'000;

class WaitableSchedulerTimer : public SchedulerTimer {
 public:
  void Set(std::chrono::milliseconds delay) override {
    int64_t due = -int64_t{delay.count()} * kTicksPerMillisecond;
    // A due time of 0 or more would be an absolute time; -1 fires as soon.
    if (due >= 0) due = -1;
    timer_.Set(due);
  }
  void Cancel() override { timer_.Cancel(); }
  Waitable& waitable() override { return timer_; }

 private:
  WaitableTimer timer_{WaitableTimer::ResetMode::kAuto};
};

}  // namespace

std::unique_ptr<SchedulerTimer> NewSchedulerTimer() {
  return std::make_unique<WaitableSchedulerTimer>();
}

}  // namespace korvex
