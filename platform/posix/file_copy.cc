#include "platform/posix/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/posix/entry_attributes.h"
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
// cleaned at the first copy into it. The birth time tells a folder from a
// later one that got the same inode number.
bool FirstCopyInto(int dir_fd) {
  struct statx stx {};
  if (statx(dir_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) {
    return false;
  }
  if ((stx.stx_mask & STATX_BTIME) == 0) stx.stx_btime = {};
  static std::mutex lock;
  static std::set<std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>>
      cleaned;
  std::lock_guard<std::mutex> guard(lock);
  if (cleaned.size() > 100000) cleaned.clear();
  return cleaned
      .insert({stx.stx_dev_major, stx.stx_dev_minor, stx.stx_ino,
               stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec})
      .second;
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
  // Without `facts` (copies by path) the target is checked before every
  // rename; with them (copies between folders) only when its name is
  // taken, so that a new file costs one rename.
  PosixStagedCopy(std::shared_ptr<const UniqueFd> dir, UniqueFd file,
                  std::string temporary, std::string target,
                  CopyOptions options, std::shared_ptr<VolumeFacts> facts,
                  uint64_t volume)
      : dir_(std::move(dir)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        options_(options),
        facts_(std::move(facts)),
        volume_(volume) {}

  ~PosixStagedCopy() override {
    if (!done_) unlinkat(dir_->get(), temporary_.c_str(), 0);
  }

  int file_fd() const { return file_.get(); }

  Win32Error Commit() override {
    if (done_) return kErrorInvalidFunction;
    Win32Error error = facts_ ? RenameUnlessTaken() : CheckAndRename();
    if (error != kErrorSuccess) return error;
    done_ = true;
    file_.Reset();  // releases the lock only now that the name is gone
    return kErrorSuccess;
  }

 private:
  Win32Error CheckAndRename() {
    const int dir = dir_->get();
    Win32Error error = CheckTarget(dir, target_, options_);
    if (error != kErrorSuccess) return error;
    int result;
    if (options_.fail_if_exists) {
      result = renameat2(dir, temporary_.c_str(), dir, target_.c_str(),
                         RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No RENAME_NOREPLACE here: a hard link cannot replace either.
        result = linkat(dir, temporary_.c_str(), dir, target_.c_str(), 0);
        if (result == 0) unlinkat(dir, temporary_.c_str(), 0);
      }
      if (result != 0 && errno == EEXIST) return kErrorFileExists;
    } else {
      result = renameat(dir, temporary_.c_str(), dir, target_.c_str());
    }
    if (result != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

  Win32Error RenameUnlessTaken() {
    if (!facts_->Knows(volume_, VolumeFact::kNoRenameNoReplace)) {
      const int dir = dir_->get();
      if (renameat2(dir, temporary_.c_str(), dir, target_.c_str(),
                    RENAME_NOREPLACE) == 0) {
        return kErrorSuccess;
      }
      if (errno == EINVAL || errno == ENOSYS) {
        facts_->Learn(volume_, VolumeFact::kNoRenameNoReplace);
      } else if (errno != EEXIST) {
        return Win32ErrorFromErrno(errno);
      }
    }
    return CheckAndRename();
  }

  std::shared_ptr<const UniqueFd> dir_;
  UniqueFd file_;
  std::string temporary_;
  std::string target_;
  CopyOptions options_;
  std::shared_ptr<VolumeFacts> facts_;
  uint64_t volume_;
  bool done_ = false;
};

// Creates and locks a new temporary file in the folder; `st` receives its
// inode.
Win32Error CreateTemporary(int dir_fd, UniqueFd* file, std::string* name,
                           struct stat* st) {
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
    // A cleaner of another process may have removed the new name between
    // the create and the lock (cleaners only remove); then start again
    // with another name.
    if (fstat(fd.get(), st) == 0 && st->st_nlink > 0) {
      *file = std::move(fd);
      return kErrorSuccess;
    }
  }
  return kErrorCannotMake;
}

// The ways a copy may move data, and which of them it found not to work.
struct CopyRoute {
  bool clone = true;
  bool copy_range = true;
  // Stop at the size the source had when it was opened rather than reading
  // on to its end: one call fewer per file, and the copy matches the
  // last-write time it gets.
  bool stop_at_total = false;
  bool clone_failed = false;
  bool copy_range_failed = false;
};

class DataCopier {
 public:
  DataCopier(int in, int out, uint64_t total, CopyRoute* route,
             const CopyProgress& progress, const CopyCancelFlag* cancel)
      : in_(in),
        out_(out),
        total_(total),
        route_(route),
        progress_(progress),
        cancel_(cancel) {}

  Win32Error Run() {
    if (Stopped()) return kErrorRequestAborted;
    if (route_->clone && total_ > 0) {
      if (ioctl(out_, FICLONE, in_) == 0) {
        // Shared extents: the whole file at once, nothing moved.
        struct stat st {};
        done_ =
            fstat(out_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : total_;
        return Stopped() ? kErrorRequestAborted : kErrorSuccess;
      }
      route_->clone_failed = true;
    }
    if (route_->copy_range) {
      while (!Done()) {
        ssize_t n = copy_file_range(in_, nullptr, out_, nullptr,
                                    Piece(kCopyChunkBytes), 0);
        if (n > 0) {
          done_ += static_cast<uint64_t>(n);
          if (Stopped()) return kErrorRequestAborted;
          continue;
        }
        if (n == 0) return kErrorSuccess;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == ENOSYS || errno == EBADF || errno == EPERM) {
          route_->copy_range_failed = true;
          break;
        }
        return Win32ErrorFromErrno(errno);
      }
      if (!route_->copy_range_failed) return kErrorSuccess;
    }
    return SendLoop();
  }

 private:
  bool Done() const {
    return route_->stop_at_total && total_ > 0 && done_ >= total_;
  }

  // The most to move in one call: `most`, or what is left of the size.
  size_t Piece(size_t most) const {
    if (route_->stop_at_total && total_ > done_) {
      return static_cast<size_t>(std::min<uint64_t>(most, total_ - done_));
    }
    return most;
  }

  // Reports progress and reads the cancel flag; true when the copy must
  // stop.
  bool Stopped() {
    if (progress_ && progress_(std::max(total_, done_), done_) ==
                         CopyProgressAnswer::kCancel) {
      return true;
    }
    return cancel_ != nullptr && cancel_->load() != 0;
  }

  // Between file systems that copy_file_range refuses: the kernel still
  // moves the data without a trip through this process.
  Win32Error SendLoop() {
    while (!Done()) {
      ssize_t n = sendfile(out_, in_, nullptr, Piece(kCopyChunkBytes));
      if (n > 0) {
        done_ += static_cast<uint64_t>(n);
        if (Stopped()) return kErrorRequestAborted;
        continue;
      }
      if (n == 0) return kErrorSuccess;
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
      return Win32ErrorFromErrno(errno);
    }
    if (Done()) return kErrorSuccess;
    return ReadWriteLoop();
  }

  Win32Error ReadWriteLoop() {
    std::vector<char> buffer(kCopyBufferBytes);
    while (!Done()) {
      ssize_t n = read(in_, buffer.data(), Piece(buffer.size()));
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
    return kErrorSuccess;
  }

  int in_;
  int out_;
  uint64_t total_;
  CopyRoute* route_;
  uint64_t done_ = 0;
  const CopyProgress& progress_;
  const CopyCancelFlag* cancel_;
};

// The user's extended attributes (the DOS attributes among them), through
// buffers on the stack for the usual short ones. False when the target's
// file system keeps none (FAT): the copy simply does not get them.
bool CopyUserXattrs(int in, int out) {
  char short_names[1024];
  std::vector<char> long_names;
  const char* names = short_names;
  ssize_t size = flistxattr(in, short_names, sizeof short_names);
  if (size < 0 && errno == ERANGE) {
    size = flistxattr(in, nullptr, 0);
    if (size <= 0) return true;
    long_names.resize(static_cast<size_t>(size));
    size = flistxattr(in, long_names.data(), long_names.size());
    names = long_names.data();
  }
  if (size <= 0) return true;
  const size_t end = static_cast<size_t>(size);
  char short_value[256];
  std::vector<char> long_value;
  for (size_t at = 0; at < end;) {
    const char* name = names + at;
    const size_t length = strnlen(name, end - at);
    at += length + 1;
    if (at > end) break;  // no terminating NUL: not a name
    if (std::string_view(name, length).substr(0, 5) != "user.") continue;
    const char* value = short_value;
    ssize_t value_size = fgetxattr(in, name, short_value, sizeof short_value);
    if (value_size < 0 && errno == ERANGE) {
      value_size = fgetxattr(in, name, nullptr, 0);
      if (value_size < 0) continue;
      long_value.resize(static_cast<size_t>(value_size) + 1);
      value_size = fgetxattr(in, name, long_value.data(), long_value.size());
      value = long_value.data();
    }
    if (value_size < 0) continue;
    if (fsetxattr(out, name, value, static_cast<size_t>(value_size), 0) != 0 &&
        (errno == ENOTSUP || errno == EOPNOTSUPP)) {
      return false;
    }
  }
  return true;
}

// Owner (when root may set it), mode, extended attributes and times of the
// source. Only a failure to keep the last-write time fails the copy: a
// wrong time would make the copy look newer than its source. `facts`, when
// given, skip what the target volume `volume` was found not to keep, and
// `created` (the new file's inode, when known) an owner it has already.
Win32Error CopyMetadata(int in, const struct stat& source, int out,
                        bool as_root, VolumeFacts* facts, uint64_t volume,
                        const struct stat* created) {
  const bool same_owner = created != nullptr &&
                          created->st_uid == source.st_uid &&
                          created->st_gid == source.st_gid;
  if (as_root && !same_owner &&
      (facts == nullptr || !facts->Knows(volume, VolumeFact::kNoOwners))) {
    if (fchown(out, source.st_uid, source.st_gid) != 0 && errno == EPERM &&
        facts != nullptr) {
      // The target file system has no owners (FAT); keep root's.
      facts->Learn(volume, VolumeFact::kNoOwners);
    }
  }
  fchmod(out, source.st_mode & 0777);
  if (facts == nullptr || !facts->Knows(volume, VolumeFact::kNoXattrs)) {
    if (!CopyUserXattrs(in, out) && facts != nullptr) {
      facts->Learn(volume, VolumeFact::kNoXattrs);
    }
  }
  timespec times[2] = {source.st_atim, source.st_mtim};
  if (futimens(out, times) != 0) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

// Gives the copy `out` the owner, group and mode of its place
// (CopyAccess::kPlace): those of the regular file `name` in `dir` that it
// is to replace, else the owner and group of `dir` with the source's mode.
// Owners change only as root and where the file system keeps them.
void TakePlaceAccess(int dir, const std::string& name,
                     const struct stat& source, int out, VolumeFacts& facts,
                     uint64_t volume) {
  struct stat model {};
  mode_t mode = source.st_mode & 0777;
  if (fstatat(dir, name.c_str(), &model, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(model.st_mode)) {
    mode = model.st_mode & 0777;
  } else if (fstat(dir, &model) != 0) {
    return;
  }
  // A read-only source stays read-only, as a copy of it would be.
  if (IsReadOnlyMode(source.st_mode)) mode &= ~0222;
  struct stat own {};
  if (facts.root() && !facts.Knows(volume, VolumeFact::kNoOwners) &&
      fstat(out, &own) == 0 &&
      (own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
      fchown(out, model.st_uid, model.st_gid) != 0 && errno == EPERM) {
    facts.Learn(volume, VolumeFact::kNoOwners);
  }
  fchmod(out, mode);
}

// What opening a copy's source by name tells: a link, a socket or a
// missing file.
Win32Error SourceOpenError(int error) {
  if (error == ELOOP || error == ENXIO) return kErrorAccessDenied;
  return Win32ErrorFromErrno(error);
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

  if (FirstCopyInto(dir.get())) RemoveCopyLeftovers(dir.get());

  UniqueFd out;
  std::string temporary;
  struct stat out_st {};
  error = CreateTemporary(dir.get(), &out, &temporary, &out_st);
  if (error != kErrorSuccess) return error;
  // From here on, destroying `copy` deletes the temporary file.
  auto copy = std::make_unique<PosixStagedCopy>(
      std::make_shared<const UniqueFd>(std::move(dir)), std::move(out),
      temporary, name, options, nullptr, 0);
  CopyRoute route;
  DataCopier copier(in.get(), copy->file_fd(),
                    static_cast<uint64_t>(source_st.st_size), &route, progress,
                    cancel);
  error = copier.Run();
  if (error == kErrorSuccess) {
    error = CopyMetadata(in.get(), source_st, copy->file_fd(), geteuid() == 0,
                         nullptr, 0, nullptr);
  }
  if (error != kErrorSuccess) return error;
  *staged = std::move(copy);
  return kErrorSuccess;
}

Win32Error StageFolderCopy(const FolderCopy& copy, const CopyProgress& progress,
                           const CopyCancelFlag* cancel,
                           std::unique_ptr<StagedCopy>* staged) {
  staged->reset();
  UniqueFd in(
      openat(copy.source_dir, copy.source_name.c_str(),
             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (in.get() < 0) return SourceOpenError(errno);
  struct stat source_st {};
  if (fstat(in.get(), &source_st) != 0) return Win32ErrorFromErrno(errno);
  // Only the file that the walk found: whatever took its name since (a
  // link, another file, a pipe) is refused.
  if (!S_ISREG(source_st.st_mode) ||
      static_cast<uint64_t>(source_st.st_dev) != copy.source_volume ||
      static_cast<uint64_t>(source_st.st_ino) != copy.source_index) {
    return kErrorAccessDenied;
  }

  const int dir = copy.target_dir->get();
  UniqueFd out;
  std::string temporary;
  struct stat out_st {};
  Win32Error error = CreateTemporary(dir, &out, &temporary, &out_st);
  if (error != kErrorSuccess) return error;
  const uint64_t from = source_st.st_dev;
  const uint64_t to = out_st.st_dev;
  VolumeFacts& facts = *copy.facts;
  // From here on, destroying `staged_copy` deletes the temporary file.
  auto staged_copy = std::make_unique<PosixStagedCopy>(
      copy.target_dir, std::move(out), temporary, copy.target_name,
      copy.options, copy.facts, to);
  CopyRoute route{
      .clone = !facts.Knows(from, to, VolumeFact::kNoClone),
      .copy_range = !facts.Knows(from, to, VolumeFact::kNoCopyRange),
      .stop_at_total = true,
  };
  DataCopier copier(in.get(), staged_copy->file_fd(),
                    static_cast<uint64_t>(source_st.st_size), &route, progress,
                    cancel);
  error = copier.Run();
  if (route.clone_failed) facts.Learn(from, to, VolumeFact::kNoClone);
  if (route.copy_range_failed) facts.Learn(from, to, VolumeFact::kNoCopyRange);
  if (error == kErrorSuccess) {
    // A copy that takes its place's owner does not take the source's first.
    error = CopyMetadata(in.get(), source_st, staged_copy->file_fd(),
                         facts.root() && copy.access == CopyAccess::kSource,
                         &facts, to, &out_st);
  }
  if (error == kErrorSuccess && copy.access == CopyAccess::kPlace) {
    TakePlaceAccess(dir, copy.target_name, source_st, staged_copy->file_fd(),
                    facts, to);
  }
  if (error != kErrorSuccess) return error;
  *staged = std::move(staged_copy);
  return kErrorSuccess;
}

}  // namespace korvex::posix
