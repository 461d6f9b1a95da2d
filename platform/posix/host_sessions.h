// The sessions backend of a program's main: the simulated one when
// KORVEX_SESSION_ID is set (tests and the demo), else logind's.
#ifndef KORVEX_PLATFORM_POSIX_HOST_SESSIONS_H_
#define KORVEX_PLATFORM_POSIX_HOST_SESSIONS_H_

#include <memory>

#include "platform/sessions.h"

namespace korvex::posix {

// The variable that chooses the simulated sessions and names the caller's.
inline constexpr char kSessionIdVariable[] = "KORVEX_SESSION_ID";

std::unique_ptr<Sessions> NewHostSessions();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_HOST_SESSIONS_H_
