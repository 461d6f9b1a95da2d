// The mount table of one file system as an immutable snapshot, kept
// current at the cost of a counter read per lookup.
//
// A lookup takes Current(): it compares the drive backend's change count
// (no system call) with the one the snapshot was built at, and builds a new
// snapshot only when a drive came, went or changed its volumes, so a drive
// detached during a walk stops resolving at the next lookup. The mounts
// file is checked for changes (one stat; see mounts_file.h) only by
// Refresh(), which the file system calls where a walk goes from folder to
// folder: when it opens or lists a folder, and when it is asked which
// drives there are. A walk so pays one stat per folder, none per file, and
// an edit of the mounts file (or a new KORVEX_ROOT) is seen from the next
// folder on. The first lookup reads the file.
//
// While the mounts file has a removable line or one that names a file
// system, Refresh() also polls the host's mount table (host_mounts.h: one
// poll, no read while nothing was mounted or unmounted), so a drive that
// is plugged in, unplugged or mounted elsewhere is seen from the next
// folder on too.
#ifndef KORVEX_PLATFORM_POSIX_MOUNT_SNAPSHOTS_H_
#define KORVEX_PLATFORM_POSIX_MOUNT_SNAPSHOTS_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/attached_volumes.h"
#include "platform/posix/attached_mounts.h"
#include "platform/posix/host_mounts.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/mounts_file.h"

namespace korvex::posix {

using MountTableSnapshot = std::shared_ptr<const MountTable>;

class MountSnapshots {
 public:
  // `volumes` is not owned and must outlive this; null: no attached drive.
  // `settle`: see MountsFile.
  explicit MountSnapshots(
      AttachedVolumes* volumes,
      std::chrono::nanoseconds settle = DefaultTimestampSettle());
  // With the host's mount table read from `host_mounts` (tests).
  MountSnapshots(AttachedVolumes* volumes, std::chrono::nanoseconds settle,
                 HostMounts host_mounts);

  // The table in force as far as the drives tell. Safe from any thread;
  // a snapshot stays valid, unchanged, for as long as it is held.
  MountTableSnapshot Current();

  // Also checks whether the mounts file changed, and reads it if so.
  MountTableSnapshot Refresh();

  // How many times the mounts file was read and parsed (for tests).
  uint64_t mounts_file_reads();
  // How many times the host's mount table was read (for tests).
  uint64_t host_mounts_reads();

 private:
  // Polls the host's mount table when the file's lines need it; true when
  // it was read again.
  bool RefreshHostMountsLocked();
  // Builds the snapshot from the drives now and the file entries held.
  void RebuildLocked();

  AttachedVolumes* const volumes_;
  AttachedMounts drives_;
  std::mutex mutex_;
  MountsFile file_;
  HostMounts host_mounts_;
  std::filesystem::path table_root_;  // the machine root of table_
  MountTableSnapshot table_;
  // The change count that table_'s drives belong to; not valid when the
  // backend could not be read, so that the next lookup asks again.
  bool drives_valid_ = false;
  uint64_t drives_count_ = 0;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_MOUNT_SNAPSHOTS_H_
