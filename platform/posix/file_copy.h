// The crash-safe copy of the real file system: the new content goes to a
// temporary name beside the target and replaces it in one rename, so after
// a crash the target is the old file or the whole new one. No fsync per
// file: the caller flushes the volume once when it needs to.
#ifndef KORVEX_PLATFORM_POSIX_FILE_COPY_H_
#define KORVEX_PLATFORM_POSIX_FILE_COPY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/volume_facts.h"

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

// A copy from one folder held open into another (see
// Folder::StageCopyFrom): every name is one entry of its folder.
struct FolderCopy {
  int source_dir = -1;
  std::string source_name;
  // The source as the walk found it: its volume and inode.
  uint64_t source_volume = 0;
  uint64_t source_index = 0;
  // Shared with the staged copy, which renames in the folder at Commit.
  std::shared_ptr<const UniqueFd> target_dir;
  std::string target_name;
  CopyOptions options;
  std::shared_ptr<VolumeFacts> facts;
  // Whose owner and mode the copy takes (see CopyAccess).
  CopyAccess access = CopyAccess::kSource;
};

// Stages `copy` (see Folder::StageCopyFrom for the contract). The leftovers
// of the target folder are the caller's to clear.
Win32Error StageFolderCopy(const FolderCopy& copy, const CopyProgress& progress,
                           const CopyCancelFlag* cancel,
                           std::unique_ptr<StagedCopy>* staged);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FILE_COPY_H_
