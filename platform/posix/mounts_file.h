// The mounts file of a machine root, read again only when it may have
// changed.
//
// A check is one stat: the file is read again when its identity (device,
// inode, size, and modification and change times to the nanosecond)
// differs from the one read. Two writes within one tick of the clock that
// stamps the file can leave that identity as it was (same inode, same size,
// same times), so a read that came within `settle` of the file's last
// change is not trusted: the next check reads the file again, until a read
// lands clear of that window. A file whose times lie ahead of the clock
// (the clock was set back) stays untrusted, and is read at every check,
// until the clock passes them.
#ifndef KORVEX_PLATFORM_POSIX_MOUNTS_FILE_H_
#define KORVEX_PLATFORM_POSIX_MOUNTS_FILE_H_

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/mount_table.h"

namespace korvex::posix {

// Twice the tick of the clock that the kernel stamps file times with.
std::chrono::nanoseconds DefaultTimestampSettle();

class MountsFile {
 public:
  using Entries = std::shared_ptr<const std::vector<MountEntry>>;

  explicit MountsFile(
      std::chrono::nanoseconds settle = DefaultTimestampSettle());

  // Checks the file at `path` and reads it when it may have changed, or
  // when `path` is not the one checked before. A missing or unreadable
  // file has no entries. Returns true when entries() is a new object
  // with other entries than before. Not thread-safe: callers lock.
  bool Refresh(const std::string& path);

  // The entries of the last read, in file order; never null.
  const Entries& entries() const { return entries_; }

  // How many times the file was read and parsed (for tests).
  uint64_t reads() const { return reads_; }

 private:
  // What identifies one version of the file; `present` false for none.
  struct Identity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };
  static Identity IdentityOf(const struct stat& st);

  // Reads the file; sets identity_, trusted_ and, when they differ,
  // entries_. Returns true when the entries differ.
  bool Read(const std::string& path);

  const std::chrono::nanoseconds settle_;
  bool checked_ = false;  // identity_ describes what `path_` held at a read
  std::string path_;
  Identity identity_;
  bool trusted_ = false;
  Entries entries_;
  uint64_t reads_ = 0;
};

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_MOUNTS_FILE_H_
