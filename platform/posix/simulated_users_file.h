// The users of the simulated sessions: the file run/users under the machine
// root, written by tests and the demo. One UTF-8 line per user, four fields
// separated by one TAB each:
//
//   ann<TAB>1000<TAB>/home/ann<TAB>2,5
//   bob<TAB>1001<TAB>/home/bob<TAB>-
//
// - name: 1 to 32 of A-Z a-z 0-9 . _ -, not starting with '-';
// - uid: decimal, without leading zeros, 0 to 4294967294;
// - home: an absolute host path without control characters;
// - sessions: the user's session numbers joined by ',' ("-" for none),
//   each decimal without leading zeros, 1 to 4294967294.
// Lines end with LF (the last may end without); empty lines and lines
// starting with '#' are skipped. Names, uids and session numbers are
// unique in the file. Anything else makes the whole file unreadable: a
// half-understood list of users would give the console to someone else.
#ifndef KORVEX_PLATFORM_POSIX_SIMULATED_USERS_FILE_H_
#define KORVEX_PLATFORM_POSIX_SIMULATED_USERS_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex::posix {

struct SimulatedUser {
  std::string name;
  uint32_t uid = 0;
  std::string home;
  std::vector<uint32_t> sessions;

  friend bool operator==(const SimulatedUser&, const SimulatedUser&) = default;
};

inline constexpr size_t kMaxSimulatedUserName = 32;
inline constexpr size_t kMaxSimulatedHome = 4095;

// A session number: 1 to 4294967294 in decimal without leading zeros.
bool ParseSimulatedSessionId(std::string_view text, uint32_t* id);

// kErrorInvalidData, with `reason` naming the line and the fault, for a
// file that breaks a rule above; *users is then empty.
Win32Error ParseSimulatedUsers(std::string_view text,
                               std::vector<SimulatedUser>* users,
                               std::string* reason);

// The file's text for `users`, which must keep the rules.
std::string FormatSimulatedUsers(const std::vector<SimulatedUser>& users);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SIMULATED_USERS_FILE_H_
