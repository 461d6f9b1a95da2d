/*
 * Implements the FileSystem interface over the host's POSIX file system, mapping Windows paths to
 * host paths through the mount table. Every operation first resolves its path with Resolve against
 * the current mount snapshot; only opening or listing a folder and the drive-letter queries
 * refresh that snapshot from the mounts file. Host results are then put in Windows terms: statx
 * data into FindData, errno into Win32 error codes, statfs into volume information. A
 * PosixFindHandle holds an open folder descriptor and a sorted name list and describes each entry
 * only when FindNext reaches it. A PosixFile wraps one descriptor for reads, writes, seeks and
 * flushes.
 */
#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/entry_attributes.h"
#include "platform/posix/file_copy.h"
#include "platform/posix/file_time.h"
#include "platform/posix/host_names.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/mount_snapshots.h"
#include "platform/posix/posix_folder.h"
#include "platform/posix/real_places.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/volume_facts.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// The attribute bits kept in user.DOSATTRIB; 0 when there are none or the
// file system keeps no extended attributes.
uint32_t ReadXattrAttributes(const std::string& host_path) {
  // lgetxattr reads the attribute of a link itself, not of its target; its result, a length or -1,
  // goes to DosBitsFromXattr together with the buffer.
  char value[256];
  return DosBitsFromXattr(value, lgetxattr(host_path.c_str(), kDosAttribXattr,
                                           value, sizeof value));
}

// The host folders whose content the kernel makes up: the running system's
// processes, devices and run-time state, never data worth a copy.
bool IsSystemViewPath(std::string_view host_path) {
  // Example: /proc and /proc/1 match, /process does not, since the character after the folder must
  // be '/' or the end of the path.
  for (std::string_view folder : {"/proc", "/sys", "/dev", "/run"}) {
    if (host_path.starts_with(folder) && (host_path.size() == folder.size() ||
                                          host_path[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// What statfs tells about a volume, in the terms of VolumeInformation.
void DescribeVolume(const struct statfs& volume, VolumeInformation* info) {
  // FileTime counts 100 ns units: 20,000,000 is 2 s and 100,000 is 10 ms; a step of 1 means full
  // resolution.
  constexpr FileTime kTwoSeconds = 20'000'000;
  constexpr FileTime kTenMilliseconds = 100'000;
  struct Kind {
    uint64_t magic;
    const wchar_t* name;
    FileTime step;
    bool system_view;
  };
  // Matched against the low 32 bits of f_type; system_view marks the file systems whose content
  // the kernel makes up.
  static constexpr Kind kKinds[] = {
      {MSDOS_SUPER_MAGIC, L"FAT", kTwoSeconds, false},
      {0x2011BAB0, L"exFAT", kTenMilliseconds, false},
      {0x7366746E, L"NTFS", 1, false},
      {EXT4_SUPER_MAGIC, L"ext4", 1, false},  // ext2 and ext3 too
      {BTRFS_SUPER_MAGIC, L"btrfs", 1, false},
      {XFS_SUPER_MAGIC, L"xfs", 1, false},
      {TMPFS_MAGIC, L"tmpfs", 1, false},
      {OVERLAYFS_SUPER_MAGIC, L"overlay", 1, false},
      {NFS_SUPER_MAGIC, L"nfs", 1, false},
      {PROC_SUPER_MAGIC, L"proc", 1, true},
      {SYSFS_MAGIC, L"sysfs", 1, true},
      {DEVPTS_SUPER_MAGIC, L"devpts", 1, true},
      {CGROUP_SUPER_MAGIC, L"cgroup", 1, true},
      {CGROUP2_SUPER_MAGIC, L"cgroup2", 1, true},
      {DEBUGFS_MAGIC, L"debugfs", 1, true},
      {TRACEFS_MAGIC, L"tracefs", 1, true},
      {SECURITYFS_MAGIC, L"securityfs", 1, true},
      {PSTOREFS_MAGIC, L"pstore", 1, true},
      {BPF_FS_MAGIC, L"bpf", 1, true},
      {EFIVARFS_MAGIC, L"efivarfs", 1, true},
      {0x62656570, L"configfs", 1, true},
      {0x65735543, L"fusectl", 1, true},
      {0x19800202, L"mqueue", 1, true},
      {HUGETLBFS_MAGIC, L"hugetlbfs", 1, true},
      {0x42494E4D, L"binfmt_misc", 1, true},
      {AUTOFS_SUPER_MAGIC, L"autofs", 1, true},
      {NSFS_MAGIC, L"nsfs", 1, true},
  };
  // ext4 and btrfs derive f_fsid from the file system's UUID, so it names
  // the same file system after a reboot, where st_dev may not.
  info->volume_id =
      (static_cast<uint64_t>(static_cast<uint32_t>(volume.f_fsid.__val[0]))
       << 32) |
      static_cast<uint32_t>(volume.f_fsid.__val[1]);
  // f_type is a signed field, so it is masked to 32 bits; a magic whose top bit is set then still
  // compares equal to the table's value.
  const uint64_t magic = static_cast<uint64_t>(volume.f_type) & 0xFFFFFFFF;
  for (const Kind& kind : kKinds) {
    if (kind.magic == magic) {
      info->file_system_name = kind.name;
      info->write_time_step = kind.step;
      info->system_view = kind.system_view;
      return;
    }
  }
  // An unknown file system is named by its magic in hex; 16 wide characters fit "0x", eight digits
  // and the terminator. Its step and system_view keep whatever *info held.
  wchar_t hex[16];
  swprintf(hex, std::size(hex), L"0x%llX",
           static_cast<unsigned long long>(magic));
  info->file_system_name = hex;
}

// Fills `data` from one directory entry. `dir_fd` and `name` locate it (for
// statx), `host_path` is its whole host path (for the extended attribute);
// `follow` is set for volume roots, whose host folder may be a link.
Win32Error DescribeEntry(int dir_fd, const std::string& name,
                         const std::string& host_path, bool follow,
                         const std::wstring& wide_name, FindData* data) {
  struct statx stx {};
  // AT_NO_AUTOMOUNT keeps describing an entry from triggering an automount at it.
  int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(dir_fd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME,
            &stx) != 0) {
    return Win32ErrorForPath(errno, host_path);
  }
  bool link_to_folder = false;
  uint32_t xattr_bits = 0;
  // A link gets no DOS attribute bits; the only check is whether it leads to a folder, following
  // every link on the way.
  if (S_ISLNK(stx.stx_mode)) {
    struct stat target {};
    link_to_folder = fstatat(dir_fd, name.c_str(), &target, 0) == 0 &&
                     S_ISDIR(target.st_mode);
  } else if (S_ISDIR(stx.stx_mode) || S_ISREG(stx.stx_mode)) {
    // Other kinds, such as devices, sockets and FIFOs, are described without reading the
    // attribute.
    xattr_bits = ReadXattrAttributes(host_path);
  }
  FindDataFromStatx(stx, xattr_bits, link_to_folder, wide_name, data);
  return kErrorSuccess;
}

// Walks a name list fixed at FindFirst, statting each entry only when reached. The stat goes
// through the held folder descriptor, while the extended attribute is read by the joined host
// path.
class PosixFindHandle : public FindHandle {
 public:
  struct Entry {
    std::string host_name;
    std::wstring name;
  };

  PosixFindHandle(int dir_fd, std::string dir_path, std::vector<Entry> entries)
      : dir_fd_(dir_fd),
        dir_path_(std::move(dir_path)),
        entries_(std::move(entries)) {}

  // Each call advances past entries whose description failed; once the list is used up every call
  // returns kErrorNoMoreFiles.
  Win32Error FindNext(FindData* data) override {
    while (next_ < entries_.size()) {
      const Entry& entry = entries_[next_++];
      // An entry removed since the listing is passed over.
      if (DescribeEntry(dir_fd_.get(), entry.host_name,
                        JoinHostPath(dir_path_, entry.host_name), false,
                        entry.name, data) == kErrorSuccess) {
        return kErrorSuccess;
      }
    }
    return kErrorNoMoreFiles;
  }

 private:
  UniqueFd dir_fd_;
  std::string dir_path_;
  std::vector<Entry> entries_;
  // Index of the next entry to hand out; it only grows.
  size_t next_ = 0;
};

// A handle that has already handed out its one entry.
class DoneFindHandle : public FindHandle {
 public:
  Win32Error FindNext(FindData*) override { return kErrorNoMoreFiles; }
};

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  // Loops until `size` bytes arrive or end of file; a short count with kErrorSuccess means end of
  // file was reached, and EINTR is retried.
  Win32Error Read(void* buffer, size_t size, size_t* read_bytes) override {
    *read_bytes = 0;
    char* at = static_cast<char*>(buffer);
    while (*read_bytes < size) {
      ssize_t n = read(fd_.get(), at + *read_bytes, size - *read_bytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Win32ErrorFromErrno(errno);
      }
      if (n == 0) break;
      *read_bytes += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  // Keeps writing until every byte is out; on a failure after a partial write *written holds the
  // bytes already written.
  Win32Error Write(const void* data, size_t size, size_t* written) override {
    *written = 0;
    const char* at = static_cast<const char*>(data);
    while (*written < size) {
      ssize_t n = write(fd_.get(), at + *written, size - *written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Win32ErrorFromErrno(errno);
      }
      *written += static_cast<size_t>(n);
    }
    return kErrorSuccess;
  }

  Win32Error Seek(int64_t offset, SeekOrigin origin,
                  int64_t* position) override {
    // Any origin other than kBegin or kCurrent seeks from the end.
    int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
                 : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
    off_t result = lseek(fd_.get(), static_cast<off_t>(offset), whence);
    if (result < 0) {
      // lseek reports a resulting negative offset as EINVAL; e.g. Seek(-10, kBegin) returns 131
      // rather than the errno mapping.
      return errno == EINVAL ? kErrorNegativeSeek : Win32ErrorFromErrno(errno);
    }
    if (position != nullptr) *position = result;
    return kErrorSuccess;
  }

  // Cuts or extends the file to the current position; e.g. after Seek(100, kBegin) the file is 100
  // bytes long.
  Win32Error SetEnd() override {
    off_t at = lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_.get(), at) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error Size(uint64_t* size) override {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return Win32ErrorFromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  Win32Error Flush() override {
    if (fsync(fd_.get()) != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

 private:
  // A negative position, as SetFilePointer reports it.
  static constexpr Win32Error kErrorNegativeSeek = 131;
  UniqueFd fd_;
};

// Makes a host path that the file system can sync: the folder of a file.
Win32Error SyncFolder(const std::string& host_dir) {
  // fsync on a folder makes a rename inside it reach the device; a failed open or fsync reports
  // its errno.
  UniqueFd fd(open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

// Holds the mount snapshots and volume facts that all calls share; every path passes through
// Resolve before the host is touched.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(AttachedVolumes* volumes) : mounts_(volumes) {}

  Win32Error OpenFolder(const std::wstring& path,
                        std::unique_ptr<Folder>* folder) override {
    return OpenFolderAt(path, false, folder);
  }

  Win32Error OpenFolderWithoutLinks(const std::wstring& path,
                                    std::unique_ptr<Folder>* folder) override {
    return OpenFolderAt(path, true, folder);
  }

  Win32Error FindFirst(const std::wstring& pattern, FindData* first,
                       std::unique_ptr<FindHandle>* handle) override {
    // Cleared first so that every failure leaves the caller with no handle.
    handle->reset();
    mounts_.Refresh();  // a folder is listed
    HostPath host;
    Win32Error error =
        Resolve(pattern, PathRules{.wildcards_in_last = true}, &host);
    if (error != kErrorSuccess) return error;
    const WindowsPath& parsed = host.parsed;
    if (parsed.components.empty()) return kErrorFileNotFound;
    const std::wstring& last = parsed.components.back();
    // Without wildcards the path names one entry: it is described directly and given a handle that
    // has nothing more.
    if (!HasWildcards(last)) {
      error = Describe(host, first);
      if (error == kErrorSuccess) *handle = std::make_unique<DoneFindHandle>();
      return error;
    }
    std::string dir_path = HostParent(host.path);
    UniqueFd dir_fd(open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) {
      // A missing folder on the way is a missing path rather than a missing file.
      return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound
                                                 : Win32ErrorFromErrno(errno);
    }
    std::vector<PosixFindHandle::Entry> entries;
    error = ListMatches(dir_fd.get(), last, &entries);
    if (error != kErrorSuccess) return error;
    // Windows reports "." and ".." in every folder but a volume's root.
    bool parent_is_root =
        parsed.root == PathRoot::kHostRoot
            ? parsed.components.size() == 1
            : parsed.root != PathRoot::kRelative &&
                  ParentIsMountRoot(host, parsed.components.size() - 1);
    if (!parent_is_root) {
      std::vector<PosixFindHandle::Entry> dots;
      for (const char* dot : {".", ".."}) {
        std::wstring wide(dot, dot + std::char_traits<char>::length(dot));
        if (MatchesPattern(last, wide)) dots.push_back({dot, wide});
      }
      // The dots come first, ahead of the sorted names.
      entries.insert(entries.begin(), dots.begin(), dots.end());
    }
    // Release hands the descriptor to the handle so the UniqueFd here no longer closes it.
    auto found = std::make_unique<PosixFindHandle>(dir_fd.Release(), dir_path,
                                                   std::move(entries));
    // When nothing matches, or every match vanished before its stat, the handle is dropped,
    // closing the folder, and no handle is returned.
    if (found->FindNext(first) != kErrorSuccess) return kErrorFileNotFound;
    *handle = std::move(found);
    return kErrorSuccess;
  }

  Win32Error GetFileInfo(const std::wstring& path, FindData* info) override {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    return Describe(host, info);
  }

  Win32Error GetAttributes(const std::wstring& path,
                           uint32_t* attributes) override {
    FindData info;
    Win32Error error = GetFileInfo(path, &info);
    *attributes =
        error == kErrorSuccess ? info.attributes : kInvalidFileAttributes;
    return error;
  }

  Win32Error SetAttributes(const std::wstring& path,
                           uint32_t attributes) override {
    HostPath host;
    UniqueFd fd;
    struct stat st {};
    Win32Error error = OpenForMetadata(path, &host, &fd, &st);
    if (error != kErrorSuccess) return error;
    // The attribute bits now stored with the file go along with its stat to ApplyAttributes.
    return ApplyAttributes(fd.get(), st, ReadXattrAttributes(host.path),
                           attributes);
  }

  Win32Error SetLastWriteTime(const std::wstring& path,
                              FileTime time) override {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    // Only the modification time is set; UTIME_OMIT leaves the access time as it is.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = TimespecFromFileTime(time);
    // A volume root's host folder may be a link and is followed; any other link gets its own time
    // changed.
    int flags = host.volume_root ? 0 : AT_SYMLINK_NOFOLLOW;
    if (utimensat(AT_FDCWD, host.path.c_str(), times, flags) != 0) {
      return Win32ErrorForPath(errno, host.path);
    }
    return kErrorSuccess;
  }

  Win32Error SetCompression(const std::wstring& path, bool on) override {
    HostPath host;
    UniqueFd fd;
    struct stat st {};
    Win32Error error = OpenForMetadata(path, &host, &fd, &st);
    if (error != kErrorSuccess) return error;
    return ApplyCompression(fd.get(), on);
  }

  Win32Error CreateDirectory(const std::wstring& path) override {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    // The mode 0777 is narrowed by the process umask.
    if (mkdir(host.path.c_str(), 0777) != 0) {
      // ENOENT here means a parent folder is missing.
      if (errno == ENOENT) return kErrorPathNotFound;
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error RemoveDirectory(const std::wstring& path) override {
    HostPath host;
    struct stat st {};
    Win32Error error = ResolveAndStat(path, &host, &st);
    if (error != kErrorSuccess) return error;
    if (S_ISLNK(st.st_mode)) {
      // A link to a folder goes as the link; nothing behind it is touched.
      struct stat target {};
      // A dangling link, or one to anything but a folder, is not a directory for this call.
      if (stat(host.path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        return kErrorDirectory;
      }
      if (unlink(host.path.c_str()) != 0) return Win32ErrorFromErrno(errno);
      return kErrorSuccess;
    }
    if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
    // A read-only folder is refused with access denied before rmdir is tried, whatever the
    // caller's rights.
    if (IsReadOnlyMode(st.st_mode)) return kErrorAccessDenied;
    if (rmdir(host.path.c_str()) != 0) {
      // Linux may report a folder that is not empty with either errno.
      if (errno == ENOTEMPTY || errno == EEXIST) return kErrorDirNotEmpty;
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error DeleteFile(const std::wstring& path) override {
    HostPath host;
    struct stat st {};
    Win32Error error = ResolveAndStat(path, &host, &st);
    if (error != kErrorSuccess) return error;
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (stat(host.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        return kErrorAccessDenied;  // a folder link goes by RemoveDirectory
      }
    } else if (IsReadOnlyMode(st.st_mode)) {
      return kErrorAccessDenied;
    }
    if (unlink(host.path.c_str()) != 0) {
      return Win32ErrorForPath(errno, host.path);
    }
    return kErrorSuccess;
  }

  Win32Error MoveFile(const std::wstring& from, const std::wstring& to,
                      uint32_t flags) override {
    HostPath source;
    struct stat source_st {};
    Win32Error error = ResolveAndStat(from, &source, &source_st);
    if (error != kErrorSuccess) return error;
    HostPath target;
    error = Resolve(to, PathRules{}, &target);
    if (error != kErrorSuccess) return error;
    // A drive's root can be neither moved nor the target of a move.
    if (source.volume_root || target.volume_root) return kErrorAccessDenied;
    bool replace = (flags & kMoveReplaceExisting) != 0;

    struct stat target_st {};
    // lstat, so an existing link at the target counts as taken rather than whatever it points to.
    const bool taken = lstat(target.path.c_str(), &target_st) == 0;
    error = CheckMoveTarget(source_st, taken ? &target_st : nullptr, replace);
    if (error != kErrorSuccess) return error;
    int result;
    // rename replaces an existing target in one step.
    if (replace) {
      result = rename(source.path.c_str(), target.path.c_str());
    } else {
      // RENAME_NOREPLACE keeps the no-replace rule even if a target appears after the check above.
      result = renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD,
                         target.path.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No atomic form on this file system; the check above stands.
        result = rename(source.path.c_str(), target.path.c_str());
      }
    }
    if (result != 0) {
      int failure = errno;
      if (failure == EEXIST) return kErrorAlreadyExists;
      // Renaming onto a folder that is not empty fails with ENOTEMPTY.
      if (failure == ENOTEMPTY) return kErrorAccessDenied;
      // Across file systems only a regular file moves, and only when copying is allowed: it is
      // copied, then its source is deleted.
      if (failure == EXDEV) {
        if ((flags & kMoveCopyAllowed) == 0 || !S_ISREG(source_st.st_mode)) {
          return kErrorNotSameDevice;
        }
        return MoveByCopy(from, to, replace, flags);
      }
      if (failure == ENOENT) return kErrorPathNotFound;  // target's folder
      return Win32ErrorFromErrno(failure);
    }
    // Both folders are synced, target first, so the new name and the loss of the old one both
    // reach the device; the first failure is returned.
    if (flags & kMoveWriteThrough) {
      error = SyncFolder(HostParent(target.path));
      if (error == kErrorSuccess) error = SyncFolder(HostParent(source.path));
      return error;
    }
    return kErrorSuccess;
  }

  Win32Error StageCopy(const std::wstring& from, const std::wstring& to,
                       const CopyOptions& options, const CopyProgress& progress,
                       const CopyCancelFlag* cancel,
                       std::unique_ptr<StagedCopy>* staged) override {
    staged->reset();
    HostPath source;
    Win32Error error = Resolve(from, PathRules{}, &source);
    if (error != kErrorSuccess) return error;
    HostPath target;
    error = Resolve(to, PathRules{}, &target);
    if (error != kErrorSuccess) return error;
    // Copying onto a volume root is refused; the source may be one.
    if (target.volume_root) return kErrorAccessDenied;
    return StageHostCopy(source.path, target.path, options, progress, cancel,
                         staged);
  }

  Win32Error OpenFile(const std::wstring& path, const OpenOptions& options,
                      std::unique_ptr<File>* file) override {
    file->reset();
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    bool reading = (options.access & kGenericRead) != 0;
    const bool appending = (options.access & kFileAppendData) != 0;
    bool writing = appending || (options.access & kGenericWrite) != 0;
    CreateDisposition disposition = options.disposition;
    // Example: kTruncateExisting with read access alone still opens read-write, since truncating
    // writes.
    bool truncate = disposition == CreateDisposition::kCreateAlways ||
                    disposition == CreateDisposition::kTruncateExisting;
    if (truncate) writing = true;
    if (!reading && !writing) reading = true;  // attribute-only opens

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if (appending) flags |= O_APPEND;
    switch (disposition) {
      case CreateDisposition::kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
      case CreateDisposition::kCreateAlways:
      case CreateDisposition::kOpenAlways:
        flags |= O_CREAT;
        break;
      case CreateDisposition::kOpenExisting:
      case CreateDisposition::kTruncateExisting:
        break;
      default:
        // Any other disposition value is rejected before the host is touched.
        return kErrorInvalidParameter;
    }
    // O_NOFOLLOW refuses a link as the last component; OpenWithoutLinks also covers the folders on
    // the way.
    if (options.safe) flags |= O_NOFOLLOW;

    // Windows refuses to write into a read-only file, also as an
    // administrator; root on Linux would not be stopped by the mode.
    struct stat existing {};
    // The test follows links and applies only to regular files; a missing file passes so that it
    // can be created.
    if (writing && stat(host.path.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode) && IsReadOnlyMode(existing.st_mode)) {
      return kErrorAccessDenied;
    }
    UniqueFd fd(options.safe ? OpenWithoutLinks(host, flags)
                             : open(host.path.c_str(), flags, 0666));
    if (fd.get() < 0) {
      int failure = errno;
      // Reached with kCreateNew when the name is taken.
      if (failure == EEXIST) return kErrorFileExists;
      // With options.safe, ELOOP means a link on the way and EXDEV a path that would leave the
      // volume folder under RESOLVE_BENEATH; both become access denied.
      if (options.safe && (failure == ELOOP || failure == EXDEV)) {
        return kErrorAccessDenied;
      }
      return Win32ErrorForPath(failure, host.path);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Win32ErrorFromErrno(errno);
    // A folder, device or other non-regular file is refused after the open, and the descriptor is
    // closed on return.
    if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
    // A second name of a file in a folder others can write may be a
    // planted hard link to a file they could not write otherwise.
    if (options.safe && writing && st.st_nlink > 1) return kErrorAccessDenied;
    // O_NONBLOCK served only the open itself; it is cleared so later reads and writes block as
    // usual.
    if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    // Only the low 12 bits are applied: permission, set-id and sticky bits.
    if (options.permissions != 0 &&
        fchmod(fd.get(), static_cast<mode_t>(options.permissions & 07777)) !=
            0) {
      return Win32ErrorFromErrno(errno);
    }
    if (!options.like.empty()) TakeOwnerAndMode(options.like, fd.get());
    // ftruncate rather than O_TRUNC, so a file refused above keeps its content; an empty file
    // skips the call.
    if (truncate && st.st_size != 0 && ftruncate(fd.get(), 0) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    *file = std::make_unique<PosixFile>(fd.Release());
    return kErrorSuccess;
  }

  Win32Error GetDiskFreeSpace(const std::wstring& path,
                              DiskSpace* space) override {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    struct statvfs vfs {};
    if (statvfs(host.path.c_str(), &vfs) != 0) {
      return errno == ENOENT ? kErrorPathNotFound : Win32ErrorFromErrno(errno);
    }
    // f_frsize is the unit of the block counts, with f_bsize used when it is 0. Example: 1000
    // available blocks of 4096 bytes give 4,096,000 available bytes.
    uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail excludes the blocks reserved for root, f_bfree includes them.
    space->free_bytes_available = static_cast<uint64_t>(vfs.f_bavail) * unit;
    space->total_bytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    space->total_free_bytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return kErrorSuccess;
  }

  Win32Error FlushVolume(const std::wstring& path) override {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    UniqueFd fd(
        open(host.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return Win32ErrorForPath(errno, host.path);
    // syncfs flushes the whole file system that holds the path, not just this file.
    if (syncfs(fd.get()) != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

  Win32Error GetVolumeInformation(const std::wstring& path,
                                  VolumeInformation* info) override {
    *info = VolumeInformation{};
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    struct statfs volume {};
    if (statfs(host.path.c_str(), &volume) != 0) {
      return Win32ErrorForPath(errno, host.path);
    }
    DescribeVolume(volume, info);
    // The path test also marks host folders under /proc, /sys, /dev and /run whose file system the
    // table names otherwise, such as a tmpfs at /run.
    if (IsSystemViewPath(host.path)) info->system_view = true;
    return kErrorSuccess;
  }

  // Follows every link to the real host path and then maps it back through the current table, so
  // the final path may name another drive than the one asked.
  Win32Error LocatePath(const std::wstring& path, PathPlace* place) override {
    *place = PathPlace{};
    std::string real;
    Win32Error error = RealPathOf(path, &real);
    if (error != kErrorSuccess) return error;
    MountTableSnapshot table = mounts_.Current();
    const ResolvedMount* named_by = nullptr;
    std::optional<std::wstring> final_path =
        WindowsPathFor(real, *table, &named_by);
    if (!final_path) return kErrorPathNotFound;
    std::string machine_root;
    // When the machine root cannot be resolved, its lexically normalised form is used instead.
    if (RealHostPath(KorvexRoot().string(), &machine_root) != kErrorSuccess) {
      machine_root = KorvexRoot().lexically_normal().string();
    }
    place->final_path = std::move(*final_path);
    place->system_area = IsHostSystemArea(real, named_by, machine_root);
    return kErrorSuccess;
  }

  Win32Error RelatePlaces(const std::wstring& first, const std::wstring& second,
                          PlaceRelation* relation) override {
    *relation = PlaceRelation::kApart;
    std::string first_real;
    Win32Error error = RealPathOf(first, &first_real);
    if (error != kErrorSuccess) return error;
    std::string second_real;
    error = RealPathOf(second, &second_real);
    if (error != kErrorSuccess) return error;
    *relation = RelateHostPaths(first_real, second_real);
    return kErrorSuccess;
  }

  std::vector<std::wstring> GetLogicalDriveStrings() override {
    // A set keeps the letters sorted and single even when the table has several entries for one
    // letter.
    std::set<wchar_t> letters;
    // Refresh here checks the mounts file, so a letter just added to it is listed.
    MountTableSnapshot table = mounts_.Refresh();
    for (const ResolvedMount& mount : *table) {
      // Only ready whole-drive entries count; a deeper prefix such as C:\Users\ann or a UNC share
      // adds nothing. Each letter becomes a root like "E:\".
      if (mount.prefix.root == PathRoot::kDrive &&
          mount.prefix.components.empty() && IsReady(mount.entry)) {
        letters.insert(mount.prefix.drive);
      }
    }
    std::vector<std::wstring> roots;
    for (wchar_t letter : letters) roots.push_back({letter, L':', L'\\'});
    return roots;
  }

  DriveType GetDriveType(const std::wstring& root) override {
    WindowsPath parsed;
    // Only a bare drive or UNC root is accepted; e.g. C:\Windows gives kNoRootDir.
    if (ParseWindowsPath(root, PathRules{}, &parsed) != kErrorSuccess ||
        !parsed.components.empty() ||
        (parsed.root != PathRoot::kDrive && parsed.root != PathRoot::kUnc)) {
      return DriveType::kNoRootDir;
    }
    MountTableSnapshot table = mounts_.Refresh();
    const ResolvedMount* mount = FindMount(*table, parsed);
    if (mount == nullptr || !IsReady(mount->entry)) {
      return DriveType::kNoRootDir;
    }
    return mount->entry.type;
  }

 private:
  // Gives the open file `fd` the owner (as root) and permission bits of the
  // regular file at `like`, which it is about to replace. Best effort: a
  // file system without owners keeps its own, and the new file's content
  // is what matters. Set-id bits are never carried over.
  void TakeOwnerAndMode(const std::wstring& like, int fd) {
    HostPath host;
    if (Resolve(like, PathRules{}, &host) != kErrorSuccess) return;
    struct stat model {};
    if (lstat(host.path.c_str(), &model) != 0 || !S_ISREG(model.st_mode)) {
      return;
    }
    // Only root can hand a file to another owner; fchown is skipped when owner and group already
    // match.
    if (geteuid() == 0) {
      struct stat own {};
      if (fstat(fd, &own) == 0 &&
          (own.st_uid != model.st_uid || own.st_gid != model.st_gid)) {
        (void)fchown(fd, model.st_uid, model.st_gid);
      }
    }
    (void)fchmod(fd, model.st_mode & 0777);
  }

  Win32Error OpenFolderAt(const std::wstring& path, bool links_below_volume,
                          std::unique_ptr<Folder>* folder) {
    folder->reset();
    // Opening a folder checks the mounts file before resolving.
    mounts_.Refresh();  // a folder is opened
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    return OpenHostFolder(host, path, links_below_volume, facts_, folder);
  }

  // The resolved host path that a Windows path leads to.
  Win32Error RealPathOf(const std::wstring& path, std::string* real) {
    HostPath host;
    Win32Error error = Resolve(path, PathRules{}, &host);
    if (error != kErrorSuccess) return error;
    return RealHostPath(host.path, real);
  }

  // Describes the entry a resolved path names.
  static Win32Error Describe(const HostPath& host, FindData* data) {
    std::wstring name;
    // A root has no components, so its name stays empty.
    if (!host.parsed.components.empty()) name = host.parsed.components.back();
    Win32Error error = DescribeEntry(AT_FDCWD, host.path, host.path,
                                     host.volume_root, name, data);
    // A volume whose folder is missing is no file that is missing.
    if (error == kErrorFileNotFound && host.volume_root) {
      return kErrorPathNotFound;
    }
    return error;
  }

  // Opens a path below its volume's folder with no link anywhere on the
  // way (a link gives ELOOP), so that no folder that others can write
  // steers the open elsewhere. Where the kernel cannot resolve that way,
  // only the last component is kept from being a link.
  static int OpenWithoutLinks(const HostPath& host, int flags) {
    flags |= O_NOFOLLOW;
    // openat2 is used only when the path lies below a placed volume folder; a volume root itself,
    // or a mount with no host folder, goes to plain open.
    if (!host.mount.host_dir.empty() && !host.below_mount.empty()) {
      UniqueFd volume(
          open(host.mount.host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (volume.get() < 0) return -1;
      open_how how{};
      how.flags = static_cast<uint64_t>(flags);
      // A mode is given only with O_CREAT.
      how.mode = (flags & O_CREAT) ? 0666 : 0;
      // RESOLVE_NO_SYMLINKS refuses any link on the way; RESOLVE_BENEATH refuses any step out of
      // the volume folder, such as ".." or an absolute link.
      how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
      long fd = syscall(SYS_openat2, volume.get(), host.below_mount.c_str(),
                        &how, sizeof how);
      // Only ENOSYS, a kernel without openat2, falls back; any other failure, such as ELOOP, is
      // returned as it is.
      if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    }
    // The plain open keeps only O_NOFOLLOW, which guards the last component alone.
    return open(host.path.c_str(), flags, 0666);
  }

  // Whether the folder holding the last component is a mount's own root.
  static bool ParentIsMountRoot(const HostPath& host, size_t parent_depth) {
    // Example: the prefix C:\Users\ann has two components, so for C:\Users\ann\* (parent depth 2)
    // the parent is the mount's root.
    WindowsPath prefix;
    if (ParseWindowsPath(host.mount.prefix, PathRules{}, &prefix) !=
        kErrorSuccess) {
      return false;
    }
    return prefix.components.size() == parent_depth;
  }

  // Resolves a path and reads its own inode (a link is not followed, but a
  // volume root's host folder is).
  Win32Error ResolveAndStat(const std::wstring& path, HostPath* host,
                            struct stat* st) {
    Win32Error error = Resolve(path, PathRules{}, host);
    if (error != kErrorSuccess) return error;
    int result = host->volume_root ? stat(host->path.c_str(), st)
                                   : lstat(host->path.c_str(), st);
    if (result != 0) return Win32ErrorForPath(errno, host->path);
    return kErrorSuccess;
  }

  // Opens a file or folder for changing its metadata through the handle;
  // a link is refused rather than followed.
  Win32Error OpenForMetadata(const std::wstring& path, HostPath* host,
                             UniqueFd* fd, struct stat* st) {
    Win32Error error = Resolve(path, PathRules{}, host);
    if (error != kErrorSuccess) return error;
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A volume root's host folder may be a link and is followed; elsewhere a link fails with
    // ELOOP, reported as not supported.
    if (!host->volume_root) flags |= O_NOFOLLOW;
    int opened = open(host->path.c_str(), flags);
    if (opened < 0) {
      if (errno == ELOOP) return kErrorNotSupported;
      return Win32ErrorForPath(errno, host->path);
    }
    UniqueFd owned(opened);
    if (fstat(opened, st) != 0) return Win32ErrorFromErrno(errno);
    // Devices, FIFOs and sockets are refused even though the open succeeded.
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
      return kErrorAccessDenied;
    }
    *fd = std::move(owned);
    return kErrorSuccess;
  }

  // Lists the names of a folder that match a pattern, in name order.
  static Win32Error ListMatches(int dir_fd, const std::wstring& pattern,
                                std::vector<PosixFindHandle::Entry>* entries) {
    // A new descriptor for "." is opened rather than duplicated, so the listing has its own read
    // position and closedir does not close the caller's dir_fd.
    int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return Win32ErrorFromErrno(errno);
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
      // fdopendir failed, so the descriptor is still ours to close.
      close(listing);
      return Win32ErrorFromErrno(errno);
    }
    // readdir returns null both at the end and on error, so errno is cleared first and only a
    // nonzero errno afterwards is an error.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
      std::string_view host_name(entry->d_name);
      if (host_name == "." || host_name == "..") continue;
      std::wstring name = WideNameFromHost(host_name);
      if (MatchesPattern(pattern, name)) {
        entries->push_back({std::string(host_name), std::move(name)});
      }
    }
    int failure = errno;
    closedir(dir);
    if (failure != 0) return Win32ErrorFromErrno(failure);
    // Sorted by wide name, code unit by code unit, so the order does not follow the host's
    // directory order.
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return kErrorSuccess;
  }

  Win32Error MoveByCopy(const std::wstring& from, const std::wstring& to,
                        bool replace, uint32_t flags) {
    // fail_if_exists follows the replace flag: without kMoveReplaceExisting an existing target
    // stops the move before anything is deleted.
    Win32Error error = CopyFile(
        from, to, CopyOptions{.fail_if_exists = !replace}, nullptr, nullptr);
    if (error != kErrorSuccess) return error;
    if (flags & kMoveWriteThrough) {
      // The copy must be on the device before its source goes.
      std::unique_ptr<File> copy;
      error = OpenFile(to, OpenOptions{}, &copy);
      if (error == kErrorSuccess) error = copy->Flush();
      if (error != kErrorSuccess) return error;
    }
    HostPath source;
    error = Resolve(from, PathRules{}, &source);
    if (error != kErrorSuccess) return error;
    // The source is removed only after the copy and any flush succeeded; a failed unlink leaves
    // both files in place.
    if (unlink(source.path.c_str()) != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

  // Every path of this file system resolves through the snapshot in
  // force, with the attached drives' volumes. The mounts file is checked
  // only where a folder is opened or listed (see mount_snapshots.h).
  Win32Error Resolve(std::wstring_view path, const PathRules& rules,
                     HostPath* host) {
    // The snapshot is held for the whole call, so a concurrent refresh does not change the table
    // under it.
    MountTableSnapshot table = mounts_.Current();
    return ResolveHostPath(path, rules, *table, host);
  }

  MountSnapshots mounts_;

  // What the folders of this file system learn about volumes, and the
  // process's user, read once.
  std::shared_ptr<VolumeFacts> facts_ =
      std::make_shared<VolumeFacts>(geteuid());
};

}  // namespace

// `volumes` goes to the mount snapshots, which add the attached drives' volumes to every table
// they build.
std::unique_ptr<FileSystem> NewPosixFileSystem(AttachedVolumes* volumes) {
  return std::make_unique<PosixFileSystem>(volumes);
}

}  // namespace korvex::posix
