#include "platform/posix/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

const std::string& TemporaryPrefix() {
  static const std::string prefix(kTemporaryCopyPrefix.begin(),
                                  kTemporaryCopyPrefix.end());
  return prefix;
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}() ^
                                      (static_cast<uint64_t>(getpid()) << 32)};
  std::string suffix;
  for (int i = 0; i < 12; ++i) {
    suffix += kAlphabet[engine() % (sizeof kAlphabet - 1)];
  }
  return suffix;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Folders already cleaned of leftovers by this process; a folder is
// cleaned at the first copy into it.
bool FirstCopyInto(const struct stat& dir) {
  static std::mutex lock;
  static std::set<std::pair<dev_t, ino_t>> cleaned;
  std::lock_guard<std::mutex> guard(lock);
  if (cleaned.size() > 100000) cleaned.clear();
  return cleaned.insert({dir.st_dev, dir.st_ino}).second;
}

// Whether the target as it is now may be replaced: a folder never, a
// read-only file not (as Windows refuses both); with fail_if_exists,
// nothing that exists.
Win32Error CheckTarget(int dir_fd, const std::string& name,
                       const CopyOptions& options) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
  }
  if (options.fail_if_exists) return kErrorFileExists;
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

class PosixStagedCopy : public StagedCopy {
 public:
  PosixStagedCopy(UniqueFd dir, UniqueFd file, std::string temporary,
                  std::string target, CopyOptions options)
      : dir_(std::move(dir)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        options_(options) {}

  ~PosixStagedCopy() override {
    if (!done_) unlinkat(dir_.get(), temporary_.c_str(), 0);
  }

  int file_fd() const { return file_.get(); }

  Win32Error Commit() override {
    if (done_) return kErrorInvalidFunction;
    Win32Error error = CheckTarget(dir_.get(), target_, options_);
    if (error != kErrorSuccess) return error;
    int result;
    if (options_.fail_if_exists) {
      result = renameat2(dir_.get(), temporary_.c_str(), dir_.get(),
                         target_.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No RENAME_NOREPLACE here: a hard link cannot replace either.
        result = linkat(dir_.get(), temporary_.c_str(), dir_.get(),
                        target_.c_str(), 0);
        if (result == 0) unlinkat(dir_.get(), temporary_.c_str(), 0);
      }
      if (result != 0 && errno == EEXIST) return kErrorFileExists;
    } else {
      result =
          renameat(dir_.get(), temporary_.c_str(), dir_.get(), target_.c_str());
    }
    if (result != 0) return Win32ErrorFromErrno(errno);
    done_ = true;
    file_.Reset();  // releases the lock only now that the name is gone
    return kErrorSuccess;
  }

 private:
  UniqueFd dir_;
  UniqueFd file_;
  std::string temporary_;
  std::string target_;
  CopyOptions options_;
  bool done_ = false;
};

// Creates and locks a new temporary file in the folder.
Win32Error CreateTemporary(int dir_fd, UniqueFd* file, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TemporaryPrefix() + RandomSuffix();
    UniqueFd fd(openat(dir_fd, name->c_str(),
                       O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                       0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return Win32ErrorFromErrno(errno);
    }
    while (flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Win32ErrorFromErrno(errno);
    }
    // A cleaner of another process may have taken the new name between
    // the create and the lock; then start again with another name.
    struct stat by_fd {
    }, by_name{};
    if (fstat(fd.get(), &by_fd) == 0 &&
        fstatat(dir_fd, name->c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(by_fd, by_name)) {
      *file = std::move(fd);
      return kErrorSuccess;
    }
  }
  return kErrorCannotMake;
}

class DataCopier {
 public:
  DataCopier(int in, int out, uint64_t total, const CopyProgress& progress,
             const CopyCancelFlag* cancel)
      : in_(in),
        out_(out),
        total_(total),
        progress_(progress),
        cancel_(cancel) {}

  Win32Error Run() {
    if (Stopped()) return kErrorRequestAborted;
    if (total_ > 0 && ioctl(out_, FICLONE, in_) == 0) {
      // Shared extents: the whole file at once, nothing moved.
      struct stat st {};
      done_ =
          fstat(out_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : total_;
      return Stopped() ? kErrorRequestAborted : kErrorSuccess;
    }
    while (true) {
      ssize_t n =
          copy_file_range(in_, nullptr, out_, nullptr, kCopyChunkBytes, 0);
      if (n > 0) {
        done_ += static_cast<uint64_t>(n);
        if (Stopped()) return kErrorRequestAborted;
        continue;
      }
      if (n == 0) return kErrorSuccess;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == ENOSYS || errno == EBADF || errno == EPERM) {
        return ReadWriteLoop();
      }
      return Win32ErrorFromErrno(errno);
    }
  }

 private:
  // Reports progress and reads the cancel flag; true when the copy must
  // stop.
  bool Stopped() {
    if (progress_ && progress_(std::max(total_, done_), done_) ==
                         CopyProgressAnswer::kCancel) {
      return true;
    }
    return cancel_ != nullptr && cancel_->load() != 0;
  }

  Win32Error ReadWriteLoop() {
    std::vector<char> buffer(kCopyBufferBytes);
    while (true) {
      ssize_t n = read(in_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Win32ErrorFromErrno(errno);
      }
      if (n == 0) return kErrorSuccess;
      size_t written = 0;
      while (written < static_cast<size_t>(n)) {
        ssize_t w = write(out_, buffer.data() + written, n - written);
        if (w < 0) {
          if (errno == EINTR) continue;
          return Win32ErrorFromErrno(errno);
        }
        written += static_cast<size_t>(w);
      }
      done_ += static_cast<uint64_t>(n);
      if (Stopped()) return kErrorRequestAborted;
    }
  }

  int in_;
  int out_;
  uint64_t total_;
  uint64_t done_ = 0;
  const CopyProgress& progress_;
  const CopyCancelFlag* cancel_;
};

// The user's extended attributes (the DOS attributes among them); a target
// file system without them (FAT) simply does not get them.
void CopyUserXattrs(int in, int out) {
  ssize_t size = flistxattr(in, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = flistxattr(in, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(size);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    if (std::string_view(name).substr(0, 5) != "user.") continue;
    ssize_t length = fgetxattr(in, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length) + 1);
    length = fgetxattr(in, name, value.data(), value.size());
    if (length < 0) continue;
    fsetxattr(out, name, value.data(), static_cast<size_t>(length), 0);
  }
}

// Owner (when root may set it), mode, extended attributes and times of the
// source. Only a failure to keep the last-write time fails the copy: a
// wrong time would make the copy look newer than its source.
Win32Error CopyMetadata(int in, const struct stat& source, int out) {
  if (geteuid() == 0) {
    if (fchown(out, source.st_uid, source.st_gid) != 0) {
      // The target file system may have no owners (FAT); keep root's.
    }
  }
  fchmod(out, source.st_mode & 0777);
  CopyUserXattrs(in, out);
  timespec times[2] = {source.st_atim, source.st_mtim};
  if (futimens(out, times) != 0) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

}  // namespace

int RemoveCopyLeftovers(int dir_fd) {
  int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return 0;
  }
  std::vector<std::string> candidates;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(TemporaryPrefix())) candidates.emplace_back(name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : candidates) {
    UniqueFd fd(
        openat(dir_fd, name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat by_fd {
    }, by_name{};
    if (fstat(fd.get(), &by_fd) != 0 || !S_ISREG(by_fd.st_mode)) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still copying
    if (fstatat(dir_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(by_fd, by_name) && unlinkat(dir_fd, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

Win32Error StageHostCopy(const std::string& source, const std::string& target,
                         const CopyOptions& options,
                         const CopyProgress& progress,
                         const CopyCancelFlag* cancel,
                         std::unique_ptr<StagedCopy>* staged) {
  staged->reset();
  UniqueFd in(
      open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return Win32ErrorForPath(errno, source);
  struct stat source_st {};
  if (fstat(in.get(), &source_st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(source_st.st_mode)) return kErrorAccessDenied;

  std::string parent = HostParent(target);
  std::string name = target.substr(target.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return kErrorAccessDenied;
  UniqueFd dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound
                                               : Win32ErrorFromErrno(errno);
  }
  Win32Error error = CheckTarget(dir.get(), name, options);
  if (error != kErrorSuccess) return error;

  struct stat dir_st {};
  if (fstat(dir.get(), &dir_st) == 0 && FirstCopyInto(dir_st)) {
    RemoveCopyLeftovers(dir.get());
  }

  UniqueFd out;
  std::string temporary;
  error = CreateTemporary(dir.get(), &out, &temporary);
  if (error != kErrorSuccess) return error;
  // From here on, destroying `copy` deletes the temporary file.
  auto copy = std::make_unique<PosixStagedCopy>(std::move(dir), std::move(out),
                                                temporary, name, options);
  DataCopier copier(in.get(), copy->file_fd(),
                    static_cast<uint64_t>(source_st.st_size), progress, cancel);
  error = copier.Run();
  if (error == kErrorSuccess) {
    error = CopyMetadata(in.get(), source_st, copy->file_fd());
  }
  if (error != kErrorSuccess) return error;
  *staged = std::move(copy);
  return kErrorSuccess;
}

}  // namespace korvex::posix
