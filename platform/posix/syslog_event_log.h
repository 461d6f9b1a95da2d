// The event log on Linux: syslog, which the journal picks up. The source
// name is the entry's identifier.
#ifndef KORVEX_PLATFORM_POSIX_SYSLOG_EVENT_LOG_H_
#define KORVEX_PLATFORM_POSIX_SYSLOG_EVENT_LOG_H_

#include <memory>

#include "platform/event_log.h"

namespace korvex::posix {

// Information entries at LOG_INFO, error entries at LOG_ERR, facility
// LOG_DAEMON, with the process id.
std::unique_ptr<EventLog> NewSyslogEventLog();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SYSLOG_EVENT_LOG_H_
