// The range of ordinary user ids that the host's account tools use:
// UID_MIN and UID_MAX of /etc/login.defs, read as the shadow tools read
// them.
#ifndef KORVEX_PLATFORM_POSIX_LOGIN_DEFS_H_
#define KORVEX_PLATFORM_POSIX_LOGIN_DEFS_H_

#include <string_view>

#include "platform/sessions.h"

namespace korvex::posix {

// From the text of a login.defs file: lines of a name and a value
// separated by blanks, '#' comments, a value (up to the next blank or
// quote, optionally in double quotes) in decimal, octal (leading 0) or hex
// (0x). The last line of a name
// counts; a value that is not a number, or a range whose first id is above
// its last, gives the defaults (1000 to 60000).
UserIdRange ParseLoginDefsUserIds(std::string_view text);

// The same from the file at `path`; the defaults when it cannot be read.
UserIdRange ReadLoginDefsUserIds(const char* path = "/etc/login.defs");

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_LOGIN_DEFS_H_
