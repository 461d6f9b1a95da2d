// The volumes of the attached drives as entries of the mount table. The
// drive backend is asked again only when its change count moved, so a path
// lookup costs no read of the drives' state while nothing changed.
#ifndef KORVEX_PLATFORM_POSIX_ATTACHED_MOUNTS_H_
#define KORVEX_PLATFORM_POSIX_ATTACHED_MOUNTS_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/attached_volumes.h"
#include "platform/posix/mount_table.h"

namespace korvex::posix {

class AttachedMounts {
 public:
  // `volumes` is not owned and must outlive this; null: no attached drive.
  explicit AttachedMounts(AttachedVolumes* volumes);

  // One removable entry per volume, in the backend's order. A backend that
  // cannot be read adds none this time and is asked again next time. Safe
  // from any thread.
  std::vector<MountEntry> Entries();

  // The same, with the change count that they belong to (0 without a
  // backend). Fails, with no entries, when the backend cannot be read.
  Win32Error Entries(std::vector<MountEntry>* entries, uint64_t* count);

 private:
  AttachedVolumes* const volumes_;
  std::mutex mutex_;
  bool cached_ = false;  // entries_ hold what the backend said at count_
  uint64_t count_ = 0;
  std::vector<MountEntry> entries_;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_ATTACHED_MOUNTS_H_
