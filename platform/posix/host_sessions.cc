/*
 * Picks the simulated sessions backend, named by a non-empty KORVEX_SESSION_ID, else the logind
 * one.
 */
#include "platform/posix/host_sessions.h"

#include <cstdlib>

#include "platform/posix/logind_sessions.h"
#include "platform/posix/simulated_sessions.h"

namespace korvex::posix {

std::unique_ptr<Sessions> NewHostSessions() {
  const char* session = std::getenv(kSessionIdVariable);
  if (session != nullptr && *session != '\0') {
    return NewSimulatedSessions(session);
  }
  return NewLogindSessions();
}

}  // namespace korvex::posix
