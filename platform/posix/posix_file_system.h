// The real file system: the Windows-style namespace over the host's files.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_
#define KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_

#include <memory>

#include "platform/attached_volumes.h"
#include "platform/file_system.h"

namespace korvex::posix {

// Every lookup goes through a snapshot of the mount table (the defaults,
// the "mounts" file of KORVEX_ROOT and the volumes of the attached drives)
// that the drives' change count keeps current, so drives that come and go
// are seen at the next lookup; a change of the mounts file is seen from the
// next folder opened or listed. `volumes` gives the attached drives'
// volumes; it is not owned and must outlive the file system; null: no
// attached drive.
std::unique_ptr<FileSystem> NewPosixFileSystem(AttachedVolumes* volumes);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_
