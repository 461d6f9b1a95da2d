// The host's own mount table, as far as the namespace needs it: whether the
// folder of a removable line is a mount point, and where the file system
// that a line names by UUID or label is mounted now.
//
// A line of type removable stands for a drive that comes and goes. Its
// folder is a drive only while something is mounted there: an entry of
// /proc/self/mountinfo whose target is the folder, on another device than
// the mount it sits on (a folder bound onto itself, or a bind mount from
// the same file system, is no drive). Otherwise the line is not ready, and
// the empty folder that is left when the drive is unplugged is never
// written into.
//
// A line may name its file system instead of a folder, by "UUID=..." or
// "LABEL=..." (as /etc/fstab does): it then stands for the first mount of
// that whole file system (its root, not a bind mount of a folder in it)
// that no later mount covers, wherever it is, and is not ready while it is
// mounted nowhere. The tags are read from the block device whose number
// the mount carries (libblkid), never from the mount's source text, which
// the owner of a FUSE mount may choose.
//
// HostMounts keeps the table current cheaply: it holds
// /proc/self/mountinfo open and polls it (no wait), which the kernel
// answers with POLLPRI once after every mount or unmount in the namespace;
// only then is the table read and parsed again. The tags of a file system
// are read once per version of the table.
#ifndef KORVEX_PLATFORM_POSIX_HOST_MOUNTS_H_
#define KORVEX_PLATFORM_POSIX_HOST_MOUNTS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_system_tags.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/unique_fd.h"

namespace korvex::posix {

// One line of /proc/self/mountinfo.
struct HostMount {
  int id = 0;
  int parent_id = 0;
  dev_t device = 0;    // the file system's device number
  std::string root;    // the folder of the file system mounted; "/": all
  std::string target;  // where it is mounted, as the process sees it

  friend bool operator==(const HostMount&, const HostMount&) = default;
};

// The mounts of a mountinfo text in its order; malformed lines are left
// out. The octal escapes of paths ("\040" for a blank) are decoded.
std::vector<HostMount> ParseMountInfo(std::string_view text);

// Whether `folder` (absolute, no trailing '/') is a mount point by the rule
// above: the last mount on it is on another device than its parent mount.
bool IsMountPoint(const std::vector<HostMount>& mounts,
                  std::string_view folder);

// The tags of the file system on a device; see ProbeFileSystemTags.
using TagProbe = std::function<std::optional<FileSystemTags>(dev_t)>;

// A line's file-system text: "UUID=..." or "LABEL=...", quotes allowed
// around the value.
struct FileSystemTag {
  bool uuid = false;
  std::string_view value;  // without the quotes; never empty
};
std::optional<FileSystemTag> ParseFileSystemTag(std::string_view text);
inline bool IsFileSystemTag(std::string_view text) {
  return ParseFileSystemTag(text).has_value();
}

// Whether two tags name one file system: UUIDs compare ignoring case (blkid
// writes them in lower case, people copy them either way), labels exactly.
bool SameFileSystemTag(const FileSystemTag& a, const FileSystemTag& b);

// Places the lines of the mounts file: a line that names a file system gets
// the folder where it is mounted; a removable line keeps its folder. Either
// loses its folder (is not ready, see mount_table.h) when its drive is not
// there. Other lines stay as they are.
std::vector<MountEntry> PlaceMountLines(const std::vector<MountEntry>& lines,
                                        const std::vector<HostMount>& mounts,
                                        const TagProbe& probe);

// Whether any line needs the host's mount table to be placed.
bool NeedHostMounts(const std::vector<MountEntry>& lines);

class HostMounts {
 public:
  // `mountinfo` is the table's path (tests give a file of their own, which
  // is read only once); `probe` reads a device's tags.
  explicit HostMounts(std::string mountinfo = "/proc/self/mountinfo",
                      TagProbe probe = ProbeFileSystemTags);

  // One poll, and a read when the table changed since the last read (or
  // was never read). True when it was read. Not thread-safe: callers lock.
  bool Refresh();

  // PlaceMountLines with the table of the last read. Not thread-safe.
  std::vector<MountEntry> Place(const std::vector<MountEntry>& lines);

  // How many times the table was read (for tests).
  uint64_t reads() const { return reads_; }

 private:
  void Read();

  const std::string path_;
  const TagProbe probe_;
  UniqueFd watch_;
  bool read_ = false;
  std::vector<HostMount> mounts_;
  // The tags read for this version of the table, by device.
  std::map<dev_t, std::optional<FileSystemTags>> tags_;
  uint64_t reads_ = 0;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_HOST_MOUNTS_H_
