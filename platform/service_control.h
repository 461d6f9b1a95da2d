// The running side of a service under the host's service manager: whether
// the manager started this process, the states reported to it, and the
// controls it sends (the stop request).
#ifndef KORVEX_PLATFORM_SERVICE_CONTROL_H_
#define KORVEX_PLATFORM_SERVICE_CONTROL_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32_error.h"

namespace korvex {

// SERVICE_* states, as reported to the manager.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// SERVICE_CONTROL_* codes that a control handler receives.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

// Keeps a control handler installed; destroying it removes the handler
// (a control being handled finishes first).
class ControlRegistration {
 public:
  virtual ~ControlRegistration() = default;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // Whether the service manager started this process and listens for its
  // state reports (StartServiceCtrlDispatcher would succeed).
  virtual bool UnderServiceManager() = 0;

  // SetServiceStatus. The manager hears of the states it knows; without a
  // manager nothing happens.
  virtual void ReportStatus(ServiceState state) = 0;

  // RegisterServiceCtrlHandler: the handler receives the controls, on a
  // thread of its own, while *registration lives. Call it before this
  // process starts other threads, so that the host's stop requests reach
  // the handler and no other thread.
  virtual Win32Error RegisterControlHandler(
      std::function<void(uint32_t control)> handler,
      std::unique_ptr<ControlRegistration>* registration) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SERVICE_CONTROL_H_
