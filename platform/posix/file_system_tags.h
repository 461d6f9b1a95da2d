// The identity of the file system on a block device, as people name it in
// /etc/fstab: its UUID and its label, read from the device by libblkid.
#ifndef KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TAGS_H_
#define KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TAGS_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvex::posix {

struct FileSystemTags {
  std::string uuid;   // as blkid shows it; empty when the file system has none
  std::string label;  // empty when none

  friend bool operator==(const FileSystemTags&,
                         const FileSystemTags&) = default;
};

// Reads the tags of the file system on the block device whose number is
// `device`. nullopt when no block device has that number (a file system
// with no device of its own, such as tmpfs or a btrfs subvolume), when it
// cannot be opened, or when no file system is found on it. Reads the
// device: call it for mounted file systems only, not per lookup.
std::optional<FileSystemTags> ProbeFileSystemTags(dev_t device);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FILE_SYSTEM_TAGS_H_
