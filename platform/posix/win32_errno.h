// The one place where host error numbers become the Win32 codes that the
// logic tests for.
#ifndef KORVEX_PLATFORM_POSIX_WIN32_ERRNO_H_
#define KORVEX_PLATFORM_POSIX_WIN32_ERRNO_H_

#include <string>

#include "platform/win32_error.h"

namespace korvex::posix {

// The code Windows gives for the same failure. ENOENT maps to
// kErrorFileNotFound; callers that know a parent folder is missing report
// kErrorPathNotFound instead (see posix_file_system.cc). EEXIST maps to
// kErrorAlreadyExists; file creation reports kErrorFileExists itself.
Win32Error Win32ErrorFromErrno(int error);

// The same for a failure on `host_path`: ENOENT (and ENOTDIR) become
// kErrorPathNotFound when the folder that should hold the path is missing,
// as Windows tells a missing file from a missing folder.
Win32Error Win32ErrorForPath(int error, const std::string& host_path);

// The folder part of a host path: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
std::string HostParent(const std::string& host_path);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_WIN32_ERRNO_H_
