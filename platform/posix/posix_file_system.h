// The real file system: the Windows-style namespace over the host's files.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_
#define KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_

#include <memory>

#include "platform/file_system.h"

namespace korvex::posix {

// Every lookup consults the mount table afresh (the "mounts" file of
// KORVEX_ROOT, the defaults and the registered volume sources), so drives
// that come and go are seen at once.
std::unique_ptr<FileSystem> NewPosixFileSystem();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_
