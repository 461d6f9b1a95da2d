// Small run-time files of the machine root: logs and queues under
// $KORVEX_ROOT/run that stand-ins of outside programs keep for tests and
// the demo.
#ifndef KORVEX_PLATFORM_POSIX_RUN_FILES_H_
#define KORVEX_PLATFORM_POSIX_RUN_FILES_H_

#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex::posix {

// Appends `line` and a newline to run/<name> (created, with run/, when
// missing) in one write, so lines of several processes never mix. A link
// in the file's place is refused.
Win32Error AppendRunLine(std::string_view name, std::string_view line);

// Takes the first line of run/<name> and writes the rest back, under a
// lock so that two takers never get the same line. 2 when the file is
// missing or holds no line.
Win32Error TakeRunLine(std::string_view name, std::string* line);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_RUN_FILES_H_
