#include "backup_service/local_clock.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace korvex {
namespace {

class SystemLocalClock : public LocalClock {
 public:
  LocalTime Now() override {
    const std::time_t now =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    LocalTime result;
    // std::localtime hands out one shared record: read it under a lock.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const std::tm* tm = std::localtime(&now);
    if (tm == nullptr) return result;
    result.year = tm->tm_year + 1900;
    result.month = tm->tm_mon + 1;
    result.day = tm->tm_mday;
    result.weekday = tm->tm_wday;
    result.hour = tm->tm_hour;
    result.minute = tm->tm_min;
    result.second = tm->tm_sec;
    return result;
  }
};

}  // namespace

std::unique_ptr<LocalClock> NewSystemLocalClock() {
  return std::make_unique<SystemLocalClock>();
}

}  // namespace korvex
