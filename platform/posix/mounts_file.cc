/*
 * Keeps the parsed entries of one mounts file and decides, from a single stat per check, whether
 * the file must be read again. Refresh compares the file's current identity with the one recorded
 * at the last read, but only when the same path was read before and that read was trusted; in
 * every other case it reads. Read records the identity, parses the whole file and trusts the
 * result only once the file's modification and change times lie at least settle_ behind the clock.
 * It swaps in a new shared vector only when the contents differ, so holders of the old pointer
 * keep an unchanged snapshot.
 */
#include "platform/posix/mounts_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace korvex::posix {
namespace {

// Signed difference: a `later` before `earlier` gives a negative duration, which the settle
// comparison in Read treats as not yet clear.
std::chrono::nanoseconds Since(const timespec& later, const timespec& earlier) {
  return std::chrono::seconds(later.tv_sec - earlier.tv_sec) +
         std::chrono::nanoseconds(later.tv_nsec - earlier.tv_nsec);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Example: a coarse tick of 4 ms gives a settle of 8 ms, and a tick reported below 1 ms is raised
// to 1 ms, giving 2 ms. When the resolution cannot be read, 20 ms is returned as it is, not
// doubled.
std::chrono::nanoseconds DefaultTimestampSettle() {
  // File times come from the coarse clock; finer stamps only shrink the
  // window in which two writes can share one.
  timespec tick{};
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
    return std::chrono::milliseconds(20);
  }
  std::chrono::nanoseconds resolution = std::chrono::seconds(tick.tv_sec) +
                                        std::chrono::nanoseconds(tick.tv_nsec);
  return 2 * std::max<std::chrono::nanoseconds>(resolution,
                                                std::chrono::milliseconds(1));
}

// Two absent identities are equal whatever their other fields hold, so a file that stays missing
// is not read again once that read was trusted.
bool MountsFile::Identity::operator==(const Identity& other) const {
  if (present != other.present) return false;
  if (!present) return true;
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

MountsFile::Identity MountsFile::IdentityOf(const struct stat& st) {
  return Identity{.present = true,
                  .device = st.st_dev,
                  .inode = st.st_ino,
                  .size = st.st_size,
                  .modified = st.st_mtim,
                  .changed = st.st_ctim};
}

MountsFile::MountsFile(std::chrono::nanoseconds settle)
    : settle_(settle),
      entries_(std::make_shared<const std::vector<MountEntry>>()) {}

bool MountsFile::Refresh(const std::string& path) {
  // A first check, a different path or an untrusted last read skips the stat and reads outright.
  if (checked_ && path == path_ && trusted_) {
    struct stat st {};
    Identity now;
    // A failed stat leaves `now` absent, which matches an identity recorded for a missing file.
    if (stat(path.c_str(), &st) == 0) now = IdentityOf(st);
    if (now == identity_) return false;
  }
  return Read(path);
}

bool MountsFile::Read(const std::string& path) {
  ++reads_;
  checked_ = true;
  path_ = path;
  std::vector<MountEntry> entries;
  Identity identity;
  bool failed = false;
  // O_NONBLOCK keeps the open from stalling on a FIFO or similar at the path; the S_ISREG test
  // below then gives it no entries.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  // A failed open, a failed fstat or anything but a regular file leaves the identity absent and
  // the entries empty.
  if (fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    identity = IdentityOf(st);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd.get(), buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(got));
    }
    // Only a read that reached end of file is parsed; a read error keeps the entries empty for
    // this round and leaves the read untrusted.
    if (got == 0) {
      entries = ParseMountLines(text);
    } else {
      failed = true;  // try again at the next check
    }
  }
  // Recorded even after a failed read, so the next Refresh still reads because trusted_ is false.
  identity_ = identity;
  // Taken after the read: a write that the read missed but that kept the
  // identity happened within one tick of the change time seen.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // An absent file is trusted at once. Example: with an 8 ms settle, a file changed 3 ms before
  // `now` is untrusted and read again at the next check.
  trusted_ = !failed &&
             (!identity.present || (Since(now, identity.modified) >= settle_ &&
                                    Since(now, identity.changed) >= settle_));
  // Equal content keeps the old pointer, so Refresh returns false and callers need not rebuild
  // their table.
  if (entries == *entries_) return false;
  entries_ =
      std::make_shared<const std::vector<MountEntry>>(std::move(entries));
  return true;
}

}  // namespace korvex::posix
