/*
 * Maps Linux file metadata to the host's file attributes and back: statx results and the DOS
 * attribute xattr become FindData, attribute changes go to the mode bits and the xattr,
 * compression goes to the inode flags, and a rename target is checked before it is replaced.
 */
#include "platform/posix/entry_attributes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/file_time.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// The three errnos that an unsupported flag ioctl can give all report kErrorInvalidFunction; any
// other errno is translated as usual.
Win32Error CompressionError(int error) {
  if (error == ENOTTY || error == EOPNOTSUPP || error == EINVAL) {
    return kErrorInvalidFunction;
  }
  return Win32ErrorFromErrno(error);
}

}  // namespace

void FindDataFromStatx(const struct statx& stx, uint32_t xattr_bits,
                       bool link_to_folder, const std::wstring& name,
                       FindData* data) {
  uint32_t attributes = 0;
  mode_t mode = stx.stx_mode;
  if (S_ISLNK(mode)) {
    attributes |= kFileAttributeReparsePoint;
    // Links take none of the read-only, compression or xattr bits; a link that points to a folder
    // also reports as a directory.
    if (link_to_folder) attributes |= kFileAttributeDirectory;
  } else {
    if (S_ISDIR(mode)) {
      attributes |= kFileAttributeDirectory;
    } else if (!S_ISREG(mode)) {
      // Pipes, sockets and devices are no files to copy; walks pass system
      // entries over.
      attributes |= kFileAttributeSystem | kFileAttributeDevice;
    }
    if (IsReadOnlyMode(mode)) attributes |= kFileAttributeReadOnly;
    if ((stx.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
        (stx.stx_attributes & STATX_ATTR_COMPRESSED)) {
      attributes |= kFileAttributeCompressed;
    }
    // Hidden comes from user.DOSATTRIB alone: a leading dot marks a Linux
    // user's keys and settings (.ssh, .config), which a backup must keep.
    if (S_ISDIR(mode) || S_ISREG(mode)) attributes |= xattr_bits;
  }
  // When no bit is set the result is kFileAttributeNormal, as for a plain writable file with no
  // xattr bits.
  if (attributes == 0) attributes = kFileAttributeNormal;

  data->attributes = attributes;
  data->size = S_ISREG(mode) ? stx.stx_size : 0;
  data->last_write_time =
      FileTimeFromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  data->last_access_time =
      FileTimeFromTimespec(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
  const statx_timestamp& born =
      (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  data->creation_time = FileTimeFromTimespec(born.tv_sec, born.tv_nsec);
  data->name = name;
  // The device and inode numbers serve as volume serial and file index, so two entries with both
  // equal are the same file.
  data->volume_serial = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  data->file_index = stx.stx_ino;
}

uint32_t DosBitsFromXattr(const char* value, ssize_t length) {
  // A failed read (-1) or an empty value gives no bits, and so does an unreadable value; of a
  // readable one, only the kXattrAttributes bits are kept.
  if (length <= 0) return 0;
  std::optional<uint32_t> bits =
      ParseDosAttrib(std::string_view(value, static_cast<size_t>(length)));
  return bits ? (*bits & kXattrAttributes) : 0;
}

uint32_t ReadDosBits(int fd) {
  // A value longer than 256 bytes makes fgetxattr fail, and it reads as no bits.
  char value[256];
  return DosBitsFromXattr(value,
                          fgetxattr(fd, kDosAttribXattr, value, sizeof value));
}

Win32Error ApplyAttributes(int fd, const struct stat& st, uint32_t old_bits,
                           uint32_t attributes) {
  bool read_only = (attributes & kFileAttributeReadOnly) != 0;
  if (read_only != IsReadOnlyMode(st.st_mode)) {
    // Setting read-only clears every write bit (0644 becomes 0444), while clearing it adds only
    // the owner's (0444 becomes 0644); & 07777 keeps just the permission and special bits.
    mode_t mode =
        read_only ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
    if (fchmod(fd, mode & 07777) != 0) return Win32ErrorFromErrno(errno);
  }
  // Encrypted cannot be set or cleared this way; keep what is there.
  uint32_t bits = (attributes & kXattrAttributes & ~kFileAttributeEncrypted) |
                  (old_bits & kFileAttributeEncrypted);
  if (bits == old_bits) return kErrorSuccess;
  // When no bits are left the xattr is removed; ENODATA means it was already absent.
  if (bits == 0) {
    if (fremovexattr(fd, kDosAttribXattr) != 0 && errno != ENODATA) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }
  std::string value = FormatDosAttrib(bits);
  if (fsetxattr(fd, kDosAttribXattr, value.data(), value.size(), 0) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

Win32Error ApplyCompression(int fd, bool on) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return CompressionError(errno);
  // Turning compression on also clears the no-compression flag.
  int wanted =
      on ? ((flags | FS_COMPR_FL) & ~FS_NOCOMP_FL) : (flags & ~FS_COMPR_FL);
  if (wanted == flags) return kErrorSuccess;
  if (ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) return CompressionError(errno);
  // Some file systems take the flag and drop it: trust only what stays.
  int now = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &now) != 0 ||
      ((now & FS_COMPR_FL) != 0) != on) {
    return kErrorInvalidFunction;
  }
  return kErrorSuccess;
}

Win32Error CheckMoveTarget(const struct stat& source, const struct stat* target,
                           bool replace) {
  if (target == nullptr) return kErrorSuccess;
  // A source and target that are the same file under two names, such as a hard link, are not a
  // conflict.
  if (target->st_dev == source.st_dev && target->st_ino == source.st_ino) {
    return kErrorSuccess;
  }
  if (!replace) return kErrorAlreadyExists;
  if (S_ISDIR(target->st_mode) || S_ISDIR(source.st_mode)) {
    return kErrorAccessDenied;
  }
  if (S_ISREG(target->st_mode) && IsReadOnlyMode(target->st_mode)) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

}  // namespace korvex::posix
