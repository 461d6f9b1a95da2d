// Sessions simulated under the machine root, for tests and the demo, where
// no session manager may run and the people at the console are made up:
//
// - the caller's session is the number given (KORVEX_SESSION_ID);
// - the console session is the number in run/console ("0" or a missing
//   file: no session has the console), which `kvxsim console ID` replaces
//   atomically;
// - the users and their sessions are the file run/users
//   (simulated_users_file.h); an account that it does not list is looked
//   up in the host's passwd, so root and the system accounts are the
//   host's own;
// - a change is seen through inotify on run/ (the two files replaced,
//   written or removed);
// - a session is open for as long as its processes run: they end by a
//   signal, as at the end of a real session.
#ifndef KORVEX_PLATFORM_POSIX_SIMULATED_SESSIONS_H_
#define KORVEX_PLATFORM_POSIX_SIMULATED_SESSIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/simulated_users_file.h"
#include "platform/sessions.h"
#include "platform/win32_error.h"

namespace korvex::posix {

inline constexpr char kSimulatedConsoleFile[] = "console";
inline constexpr char kSimulatedUsersFile[] = "users";

// `caller_session` is the text of KORVEX_SESSION_ID; one that is not a
// session number leaves the caller outside any session.
std::unique_ptr<Sessions> NewSimulatedSessions(std::string_view caller_session);

// Replaces run/console with `id` (0: no session has the console), creating
// run/ when it is missing.
Win32Error WriteSimulatedConsoleSession(uint32_t id);

// The console session number, 0 when the file is missing or says 0;
// kErrorInvalidData when it holds anything but a number and a newline.
Win32Error ReadSimulatedConsoleSession(uint32_t* id);

// Replaces run/users with `users`, which must keep the file's rules.
Win32Error WriteSimulatedUsers(const std::vector<SimulatedUser>& users);

// The users of run/users; none when the file is missing. kErrorInvalidData
// with `reason` when it breaks the rules.
Win32Error ReadSimulatedUsers(std::vector<SimulatedUser>* users,
                              std::string* reason);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SIMULATED_SESSIONS_H_
