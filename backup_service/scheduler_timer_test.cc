#include "backup_service/scheduler_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/wait.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;

// The delay reaches the platform's timer in its own unit: a short one
// fires soon, a long one does not.
TEST(SchedulerTimerTest, FiresAfterItsDelay) {
  std::unique_ptr<SchedulerTimer> timer = NewSchedulerTimer();
  timer->Set(milliseconds(0));
  EXPECT_EQ(WaitAny({&timer->waitable()}, 5000), kWaitObject0);
  // Each firing releases one wait.
  EXPECT_EQ(WaitAny({&timer->waitable()}, 0), kWaitTimeout);

  timer->Set(milliseconds(50));
  EXPECT_EQ(WaitAny({&timer->waitable()}, 5000), kWaitObject0);

  timer->Set(std::chrono::minutes(1));
  EXPECT_EQ(WaitAny({&timer->waitable()}, 100), kWaitTimeout);
  timer->Cancel();
}

}  // namespace
}  // namespace korvex
