// Sessions from systemd-logind (sd-login) and the host's passwd: the
// console session is the active session of seat0; the users logged in are
// those with sessions that are not closing. Where no logind runs, no
// session has the console and no one is logged in; the accounts are still
// found.
#ifndef KORVEX_PLATFORM_POSIX_LOGIND_SESSIONS_H_
#define KORVEX_PLATFORM_POSIX_LOGIND_SESSIONS_H_

#include <memory>

#include "platform/posix/sd_login.h"
#include "platform/sessions.h"

namespace korvex::posix {

std::unique_ptr<Sessions> NewLogindSessions();
// Over another sd-login, such as a test's fake.
std::unique_ptr<Sessions> NewLogindSessions(std::unique_ptr<SdLogin> login);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_LOGIND_SESSIONS_H_
