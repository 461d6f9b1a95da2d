// The service manager on Linux is systemd:
// - the manager started this process when it gave it a notification
//   socket (NOTIFY_SOCKET, a unit of Type=notify);
// - RUNNING is reported as "READY=1" and STOP_PENDING as "STOPPING=1"
//   (sd_notify); the other states need no report;
// - the stop control is SIGTERM, which systemd sends to stop the unit (and
//   SIGINT, Ctrl-C in a terminal, asks the same): both are blocked in the
//   calling thread and the threads it starts later, and read from a
//   signalfd by the handler's own thread.
#ifndef KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_CONTROL_H_
#define KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_CONTROL_H_

#include <memory>

#include "platform/service_control.h"

namespace korvex::posix {

std::unique_ptr<ServiceControl> NewSystemdServiceControl();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SYSTEMD_SERVICE_CONTROL_H_
