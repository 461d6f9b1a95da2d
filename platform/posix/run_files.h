// Small run-time files of the machine root: logs and queues under
// $KORVEX_ROOT/run that stand-ins of outside programs keep for tests and
// the demo.
#ifndef KORVEX_PLATFORM_POSIX_RUN_FILES_H_
#define KORVEX_PLATFORM_POSIX_RUN_FILES_H_

#include <cstddef>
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

// Replaces run/<name> whole (run/ made when missing): the text written to
// a temporary of this process beside it, renamed over it, so that a reader
// sees the old text or the new one. Not flushed: a run file describes a
// process, which a crash ends too. A link in the file's place is replaced,
// never followed.
Win32Error ReplaceRunFile(std::string_view name, std::string_view text);

// The whole of run/<name>: 2 when it is missing, 13 when it is larger than
// `limit` bytes, an error for a link (never followed) and 5 for anything
// but a regular file.
Win32Error ReadRunFile(std::string_view name, size_t limit, std::string* text);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_RUN_FILES_H_
