// The crash-safe copy of the real file system: the new content goes to a
// temporary name beside the target and replaces it in one rename, so after
// a crash the target is the old file or the whole new one. No fsync per
// file: the caller flushes the volume once when it needs to.
#ifndef KORVEX_PLATFORM_POSIX_FILE_COPY_H_
#define KORVEX_PLATFORM_POSIX_FILE_COPY_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace korvex::posix {

// Data moves in pieces of this size; progress is reported after each.
inline constexpr size_t kCopyChunkBytes = 4 << 20;
// Buffer of the read/write loop used where copy_file_range cannot work.
inline constexpr size_t kCopyBufferBytes = 1 << 20;

// Copies the host file `source` into a temporary file in the folder of
// `target` (see FileSystem::StageCopy for the contract).
Win32Error StageHostCopy(const std::string& source, const std::string& target,
                         const CopyOptions& options,
                         const CopyProgress& progress,
                         const CopyCancelFlag* cancel,
                         std::unique_ptr<StagedCopy>* staged);

// Removes the temporary files that interrupted copies left in the folder
// open at `dir_fd`. A temporary file whose copy is still running (in any
// process) is locked by it and stays. Returns how many it removed.
int RemoveCopyLeftovers(int dir_fd);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FILE_COPY_H_
