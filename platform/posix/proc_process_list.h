// The host's process list, read from /proc, with the image names that the
// logic's tests for Windows programs compare: the file name of the
// process's program (/proc/PID/exe), else of its argv[0], else its kernel
// name, with ".exe" added to a name that holds no dot. Every image-name
// test of the suite goes through this one rule.
#ifndef KORVEX_PLATFORM_POSIX_PROC_PROCESS_LIST_H_
#define KORVEX_PLATFORM_POSIX_PROC_PROCESS_LIST_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32_error.h"

namespace korvex::posix {

// A snapshot of the running processes, this one included. A process that
// ends during the walk is left out; a /proc that cannot be read is an
// error (and *entries is empty).
Win32Error ListHostProcesses(std::vector<ProcessEntry>* entries);

// The target of a symbolic link such as /proc/self/exe; none when it
// cannot be read.
std::optional<std::string> ReadProcLink(const std::string& path);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_PROC_PROCESS_LIST_H_
