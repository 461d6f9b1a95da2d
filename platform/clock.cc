#include "platform/clock.h"

#include <thread>

namespace korvex {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::unique_ptr<Clock> NewSteadyClock() {
  return std::make_unique<SteadyClock>();
}

}  // namespace korvex
