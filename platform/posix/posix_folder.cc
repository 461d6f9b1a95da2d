#include "platform/posix/posix_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/dos_attributes.h"
#include "platform/posix/entry_attributes.h"
#include "platform/posix/file_copy.h"
#include "platform/posix/file_time.h"
#include "platform/posix/host_names.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/posix/windows_path.h"
#include "platform/posix/xattr_at.h"

namespace korvex::posix {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Opening an entry to change it: a link is refused, a pipe does not block,
// a terminal does not become the controlling one.
constexpr int kEntryFlags =
    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

using SharedFd = std::shared_ptr<const UniqueFd>;

// Why a folder could not be opened by `name` in `dir_fd`. ENOTDIR does not
// tell a link (opened with O_NOFOLLOW) from a file; the entry does.
Win32Error FolderOpenError(int error, int dir_fd, const char* name) {
  switch (error) {
    case ENOENT:
      return kErrorPathNotFound;
    case ELOOP:
    case EXDEV:
      return kErrorAccessDenied;
    case ENOTDIR: {
      struct stat st {};
      if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return kErrorPathNotFound;
      }
      return S_ISLNK(st.st_mode) ? kErrorAccessDenied : kErrorDirectory;
    }
    default:
      return Win32ErrorFromErrno(error);
  }
}

// Opens `rest` ("a/b/c") below the folder open at `base`, one component at
// a time, none of them a link.
Win32Error OpenEachComponent(int base, std::string_view rest, UniqueFd* out) {
  UniqueFd current;
  int at = base;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const bool last = end == rest.size();
    std::string name(rest.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    int fd = openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
      Win32Error error = FolderOpenError(errno, at, name.c_str());
      return !last && error == kErrorDirectory ? kErrorPathNotFound : error;
    }
    current.Reset(fd);
    at = fd;
  }
  if (!current.valid()) {
    current.Reset(openat(base, ".", kFolderFlags));
    if (!current.valid()) return Win32ErrorFromErrno(errno);
  }
  *out = std::move(current);
  return kErrorSuccess;
}

// Opens `rest` below `base` with no link in any component, in one call
// where the kernel can.
Win32Error OpenBeneath(int base, const std::string& rest, UniqueFd* out) {
  open_how how{};
  how.flags = static_cast<uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, base, rest.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out->Reset(static_cast<int>(fd));
    return kErrorSuccess;
  }
  switch (errno) {
    case ELOOP:
    case EXDEV:
      return kErrorAccessDenied;
    case ENOENT:
      return kErrorPathNotFound;
    default:
      // No openat2 (ENOSYS), a rename during the lookup (EAGAIN) or a file
      // on the way: one component at a time tells which.
      return OpenEachComponent(base, rest, out);
  }
}

// What a folder and the listings of it share.
struct FolderView {
  SharedFd fd;
  std::shared_ptr<VolumeFacts> facts;
  // "/proc/self/fd/<fd>/": the kernel resolves it from the descriptor.
  std::string proc_prefix;

  // The bits of user.DOSATTRIB, or 0 with a note of a volume without
  // extended attributes.
  uint32_t Bits(const char* value, ssize_t length, uint64_t volume) const {
    if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
      facts->Learn(volume, VolumeFact::kNoXattrs);
    }
    return DosBitsFromXattr(value, length);
  }

  // The DOS attribute bits of a file or folder in the folder, in one call
  // and without a lookup from the root: from the folder's descriptor where
  // the kernel can; else /proc/self/fd/<fd> leads to the folder itself and
  // lgetxattr does not follow the name (the longer walk, through /proc);
  // without /proc, through a descriptor of the entry.
  uint32_t EntryBits(const std::string& name, uint64_t volume) const {
    if (facts->Knows(volume, VolumeFact::kNoXattrs)) return 0;
    char value[256];
    ssize_t length = GetXattrAt(fd->get(), name.c_str(), kDosAttribXattr, value,
                                sizeof value);
    if (length >= 0 || errno != ENOSYS) return Bits(value, length, volume);
    std::string at = proc_prefix + name;
    length = lgetxattr(at.c_str(), kDosAttribXattr, value, sizeof value);
    if (length < 0 && errno == ENOENT) {
      UniqueFd entry(openat(fd->get(), name.c_str(), kEntryFlags));
      if (!entry.valid()) return 0;
      length = fgetxattr(entry.get(), kDosAttribXattr, value, sizeof value);
    }
    return Bits(value, length, volume);
  }

  Win32Error Describe(const std::string& host_name, const std::wstring& name,
                      FindData* data, bool dos_bits = true) const {
    struct statx stx {};
    if (statx(fd->get(), host_name.c_str(),
              AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &stx) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    bool link_to_folder = false;
    uint32_t bits = 0;
    if (S_ISLNK(stx.stx_mode)) {
      // Only what the link points at is looked at, as a listing reports
      // it; nothing is opened through it.
      struct stat target {};
      link_to_folder = fstatat(fd->get(), host_name.c_str(), &target,
                               AT_NO_AUTOMOUNT) == 0 &&
                       S_ISDIR(target.st_mode);
    } else if (dos_bits && (S_ISDIR(stx.stx_mode) || S_ISREG(stx.stx_mode))) {
      bits =
          EntryBits(host_name, makedev(stx.stx_dev_major, stx.stx_dev_minor));
    }
    FindDataFromStatx(stx, bits, link_to_folder, name, data);
    return kErrorSuccess;
  }
};

struct ListedEntry {
  std::string host_name;
  std::wstring name;
};

class FolderListing : public FindHandle {
 public:
  FolderListing(FolderView view, std::vector<ListedEntry> entries,
                bool dos_bits)
      : view_(std::move(view)),
        entries_(std::move(entries)),
        dos_bits_(dos_bits) {}

  Win32Error FindNext(FindData* data) override {
    while (next_ < entries_.size()) {
      const ListedEntry& entry = entries_[next_++];
      // An entry removed since the listing is passed over.
      if (view_.Describe(entry.host_name, entry.name, data, dos_bits_) ==
          kErrorSuccess) {
        return kErrorSuccess;
      }
    }
    return kErrorNoMoreFiles;
  }

 private:
  FolderView view_;
  std::vector<ListedEntry> entries_;
  const bool dos_bits_;
  size_t next_ = 0;
};

class PosixFolder : public Folder {
 public:
  using Folder::StageCopyFrom;

  PosixFolder(UniqueFd fd, std::wstring path, std::wstring name,
              std::shared_ptr<VolumeFacts> facts)
      : path_(std::move(path)), name_(std::move(name)) {
    const int number = fd.get();
    view_.fd = std::make_shared<const UniqueFd>(std::move(fd));
    view_.facts = std::move(facts);
    view_.proc_prefix = "/proc/self/fd/" + std::to_string(number) + "/";
  }

  int fd() const { return view_.fd->get(); }

  const std::wstring& path() const override { return path_; }

  Win32Error Info(FindData* info) override {
    struct statx stx {};
    if (statx(fd(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, kStatxMask, &stx) !=
        0) {
      return Win32ErrorFromErrno(errno);
    }
    const uint64_t volume = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    uint32_t bits = 0;
    if (!view_.facts->Knows(volume, VolumeFact::kNoXattrs)) {
      char value[256];
      bits = view_.Bits(
          value, fgetxattr(fd(), kDosAttribXattr, value, sizeof value), volume);
    }
    FindDataFromStatx(stx, bits, false, name_, info);
    return kErrorSuccess;
  }

  Win32Error List(std::unique_ptr<FindHandle>* handle,
                  FindData* first) override {
    return StartListing(true, handle, first);
  }

  Win32Error ListTimesAndSizes(std::unique_ptr<FindHandle>* handle,
                               FindData* first) override {
    return StartListing(false, handle, first);
  }

  Win32Error EntryInfo(std::wstring_view name, FindData* info) override {
    if (!IsEntryName(name)) return kErrorInvalidName;
    return view_.Describe(HostNameFromWide(name), std::wstring(name), info);
  }

  Win32Error EntryTimeAndSize(std::wstring_view name, FindData* info) override {
    if (!IsEntryName(name)) return kErrorInvalidName;
    return view_.Describe(HostNameFromWide(name), std::wstring(name), info,
                          false);
  }

  Win32Error OpenFolder(std::wstring_view name,
                        std::unique_ptr<Folder>* folder) override {
    folder->reset();
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host = HostNameFromWide(name);
    UniqueFd opened(openat(fd(), host.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!opened.valid()) return FolderOpenError(errno, fd(), host.c_str());
    *folder = Child(std::move(opened), name);
    return kErrorSuccess;
  }

  Win32Error OpenPath(std::wstring_view relative,
                      std::unique_ptr<Folder>* folder) override {
    folder->reset();
    std::string host;
    std::wstring_view last;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t end = relative.find_first_of(L"\\/", start);
      if (end == std::wstring_view::npos) end = relative.size();
      last = relative.substr(start, end - start);
      if (!IsEntryName(last)) return kErrorInvalidName;
      if (!host.empty()) host += '/';
      host += HostNameFromWide(last);
      start = end + 1;
    }
    UniqueFd opened;
    Win32Error error = OpenBeneath(fd(), host, &opened);
    if (error != kErrorSuccess) return error;
    std::wstring path = path_;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
      path += L'\\';
    }
    for (wchar_t c : relative) path += c == L'/' ? L'\\' : c;
    *folder = std::make_unique<PosixFolder>(std::move(opened), std::move(path),
                                            std::wstring(last), view_.facts);
    return kErrorSuccess;
  }

  Win32Error CreateFolder(std::wstring_view name, const FolderCreation& like,
                          std::unique_ptr<Folder>* created) override {
    if (created != nullptr) created->reset();
    if (!IsEntryName(name)) return kErrorInvalidName;
    const PosixFolder* model = nullptr;
    if (like.like != nullptr) {
      model = dynamic_cast<const PosixFolder*>(like.like);
      if (model == nullptr) return kErrorInvalidParameter;
    }
    struct stat model_st {};
    if (model != nullptr && fstat(model->fd(), &model_st) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    const std::string host = HostNameFromWide(name);
    // A folder that takes another's access starts private, so that nobody
    // enters it before it has its owner and mode.
    if (mkdirat(fd(), host.c_str(), model != nullptr ? 0700 : 0777) != 0) {
      if (errno == ENOENT) return kErrorPathNotFound;  // this one is gone
      return Win32ErrorFromErrno(errno);
    }
    if (model == nullptr && created == nullptr) return kErrorSuccess;
    UniqueFd made(openat(fd(), host.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!made.valid()) return FolderOpenError(errno, fd(), host.c_str());
    if (model != nullptr) {
      if (view_.facts->root() &&
          fchown(made.get(), model_st.st_uid, model_st.st_gid) != 0) {
        // The file system has no owners (FAT): the folder stays root's.
      }
      fchmod(made.get(), model_st.st_mode & 07777);
    }
    if (created != nullptr) *created = Child(std::move(made), name);
    return kErrorSuccess;
  }

  Win32Error DeleteFile(std::wstring_view name) override {
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host = HostNameFromWide(name);
    struct stat st {};
    if (fstatat(fd(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
    if (S_ISLNK(st.st_mode)) {
      // A folder link goes by RemoveFolder.
      if (LinkToFolder(host)) return kErrorAccessDenied;
    } else if (IsReadOnlyMode(st.st_mode)) {
      return kErrorAccessDenied;
    }
    // Flag 0 removes no folder, and a link as itself.
    if (unlinkat(fd(), host.c_str(), 0) != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

  Win32Error RemoveFolder(std::wstring_view name) override {
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host = HostNameFromWide(name);
    struct stat st {};
    if (fstatat(fd(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      // A link to a folder goes as the link; nothing behind it is touched.
      if (!LinkToFolder(host)) return kErrorDirectory;
      if (unlinkat(fd(), host.c_str(), 0) != 0) {
        return Win32ErrorFromErrno(errno);
      }
      return kErrorSuccess;
    }
    if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
    if (IsReadOnlyMode(st.st_mode)) return kErrorAccessDenied;
    if (unlinkat(fd(), host.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) return kErrorDirNotEmpty;
      if (errno == ENOTDIR) return kErrorDirectory;
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error Move(std::wstring_view name, Folder& to, std::wstring_view to_name,
                  uint32_t flags) override {
    if (!IsEntryName(name) || !IsEntryName(to_name)) return kErrorInvalidName;
    auto* target = dynamic_cast<PosixFolder*>(&to);
    if (target == nullptr) return kErrorInvalidParameter;
    const std::string from_host = HostNameFromWide(name);
    const std::string to_host = HostNameFromWide(to_name);
    struct stat source_st {};
    if (fstatat(fd(), from_host.c_str(), &source_st, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return Win32ErrorFromErrno(errno);
    }
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    struct stat target_st {};
    const bool taken = fstatat(target->fd(), to_host.c_str(), &target_st,
                               AT_SYMLINK_NOFOLLOW) == 0;
    if (Win32Error error =
            CheckMoveTarget(source_st, taken ? &target_st : nullptr, replace)) {
      return error;
    }
    int result;
    if (replace) {
      result = renameat(fd(), from_host.c_str(), target->fd(), to_host.c_str());
    } else {
      result = renameat2(fd(), from_host.c_str(), target->fd(), to_host.c_str(),
                         RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No atomic form on this file system; the check above stands.
        result =
            renameat(fd(), from_host.c_str(), target->fd(), to_host.c_str());
      }
    }
    if (result != 0) {
      int failure = errno;
      if (failure == EEXIST) return kErrorAlreadyExists;
      if (failure == ENOTEMPTY) return kErrorAccessDenied;
      if (failure == EXDEV) {
        if ((flags & kMoveCopyAllowed) == 0 || !S_ISREG(source_st.st_mode)) {
          return kErrorNotSameDevice;
        }
        return MoveByCopy(from_host, source_st, *target, to_host, replace,
                          flags);
      }
      if (failure == ENOENT) return kErrorPathNotFound;  // a folder is gone
      return Win32ErrorFromErrno(failure);
    }
    if (flags & kMoveWriteThrough) {
      if (fsync(target->fd()) != 0 || fsync(fd()) != 0) {
        return Win32ErrorFromErrno(errno);
      }
    }
    return kErrorSuccess;
  }

  Win32Error StageCopyFrom(Folder& source, std::wstring_view name,
                           const FindData& seen, std::wstring_view to_name,
                           const StageOptions& options,
                           const CopyProgress& progress,
                           const CopyCancelFlag* cancel,
                           std::unique_ptr<StagedCopy>* staged) override {
    staged->reset();
    if (!IsEntryName(name) || !IsEntryName(to_name)) return kErrorInvalidName;
    auto* from = dynamic_cast<PosixFolder*>(&source);
    if (from == nullptr) return kErrorInvalidParameter;
    ClearLeftoversOnce();
    return StageFolderCopy(
        FolderCopy{
            .source_dir = from->fd(),
            .source_name = HostNameFromWide(name),
            .source_volume = seen.volume_serial,
            .source_index = seen.file_index,
            .target_dir = view_.fd,
            .target_name = HostNameFromWide(to_name),
            .options = {},
            .facts = view_.facts,
            .access = options.access,
        },
        progress, cancel, staged);
  }

  Win32Error SetAttributes(std::wstring_view name,
                           uint32_t attributes) override {
    UniqueFd entry;
    struct stat st {};
    Win32Error error = OpenEntry(name, &entry, &st);
    if (error != kErrorSuccess) return error;
    uint32_t old_bits = 0;
    if (!view_.facts->Knows(st.st_dev, VolumeFact::kNoXattrs)) {
      char value[256];
      old_bits = view_.Bits(
          value, fgetxattr(entry.get(), kDosAttribXattr, value, sizeof value),
          st.st_dev);
    }
    return ApplyAttributes(entry.get(), st, old_bits, attributes);
  }

  Win32Error SetLastWriteTime(std::wstring_view name, FileTime time) override {
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host = HostNameFromWide(name);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = TimespecFromFileTime(time);
    if (utimensat(fd(), host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error SetCompression(std::wstring_view name, bool on) override {
    UniqueFd entry;
    struct stat st {};
    Win32Error error = OpenEntry(name, &entry, &st);
    if (error != kErrorSuccess) return error;
    return ApplyCompression(entry.get(), on);
  }

  Win32Error Flush() override {
    if (syncfs(fd()) != 0) return Win32ErrorFromErrno(errno);
    return kErrorSuccess;
  }

 private:
  std::unique_ptr<Folder> Child(UniqueFd fd, std::wstring_view name) const {
    std::wstring path = path_;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
      path += L'\\';
    }
    path += name;
    return std::make_unique<PosixFolder>(std::move(fd), std::move(path),
                                         std::wstring(name), view_.facts);
  }

  // Whether the link `host` points at a folder; only looked at, as
  // FileSystem::DeleteFile tells a folder link from a file link.
  bool LinkToFolder(const std::string& host) const {
    struct stat target {};
    return fstatat(fd(), host.c_str(), &target, AT_NO_AUTOMOUNT) == 0 &&
           S_ISDIR(target.st_mode);
  }

  // Opens a file or folder of this folder to change it through the
  // descriptor.
  Win32Error OpenEntry(std::wstring_view name, UniqueFd* entry,
                       struct stat* st) const {
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host = HostNameFromWide(name);
    UniqueFd opened(openat(fd(), host.c_str(), kEntryFlags));
    if (!opened.valid()) {
      return errno == ELOOP ? kErrorAccessDenied : Win32ErrorFromErrno(errno);
    }
    if (fstat(opened.get(), st) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
      return kErrorAccessDenied;
    }
    *entry = std::move(opened);
    return kErrorSuccess;
  }

  // A listing whose entries carry their DOS attribute bits when `dos_bits`
  // says so.
  Win32Error StartListing(bool dos_bits, std::unique_ptr<FindHandle>* handle,
                          FindData* first) {
    handle->reset();
    std::vector<ListedEntry> entries;
    Win32Error error = ReadNames(&entries);
    if (error != kErrorSuccess) return error;
    auto listing =
        std::make_unique<FolderListing>(view_, std::move(entries), dos_bits);
    if (listing->FindNext(first) != kErrorSuccess) return kErrorFileNotFound;
    *handle = std::move(listing);
    return kErrorSuccess;
  }

  // The names of the folder, in name order. The folder's own descriptor
  // reads them, rewound for every listing after the first.
  Win32Error ReadNames(std::vector<ListedEntry>* entries) {
    if (listed_ && lseek(fd(), 0, SEEK_SET) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    listed_ = true;
    alignas(dirent64) char buffer[32768];
    while (true) {
      ssize_t length = getdents64(fd(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR) continue;
        return Win32ErrorFromErrno(errno);
      }
      if (length == 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        entries->push_back({std::string(name), WideNameFromHost(name)});
      }
    }
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return kErrorSuccess;
  }

  // What interrupted copies left here goes at the first copy into this
  // folder handle: a folder made anew may have the inode number of one
  // that was cleaned before, so no record of inodes would do.
  void ClearLeftoversOnce() {
    if (copied_into_) return;
    copied_into_ = true;
    RemoveCopyLeftovers(fd());
  }

  Win32Error MoveByCopy(const std::string& from_host,
                        const struct stat& source_st, PosixFolder& target,
                        const std::string& to_host, bool replace,
                        uint32_t flags) {
    target.ClearLeftoversOnce();
    std::unique_ptr<StagedCopy> staged;
    Win32Error error = StageFolderCopy(
        FolderCopy{
            .source_dir = fd(),
            .source_name = from_host,
            .source_volume = static_cast<uint64_t>(source_st.st_dev),
            .source_index = static_cast<uint64_t>(source_st.st_ino),
            .target_dir = target.view_.fd,
            .target_name = to_host,
            .options = CopyOptions{.fail_if_exists = !replace},
            .facts = view_.facts,
        },
        nullptr, nullptr, &staged);
    if (error == kErrorSuccess) error = staged->Commit();
    if (error != kErrorSuccess) return error;
    if (flags & kMoveWriteThrough) {
      // The copy must be on the device before its source goes.
      UniqueFd copy(openat(target.fd(), to_host.c_str(), kEntryFlags));
      if (!copy.valid() || fsync(copy.get()) != 0) {
        return Win32ErrorFromErrno(errno);
      }
    }
    if (unlinkat(fd(), from_host.c_str(), 0) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  FolderView view_;
  std::wstring path_;
  std::wstring name_;
  bool listed_ = false;
  bool copied_into_ = false;
};

}  // namespace

int HostFolderDescriptor(const Folder& folder) {
  const auto* host = dynamic_cast<const PosixFolder*>(&folder);
  return host != nullptr ? host->fd() : -1;
}

Win32Error OpenHostFolder(const HostPath& host, const std::wstring& path,
                          bool links_below_volume,
                          std::shared_ptr<VolumeFacts> facts,
                          std::unique_ptr<Folder>* folder) {
  folder->reset();
  UniqueFd fd;
  if (!links_below_volume) {
    // A volume's own folder is as the mount table names it, link or not.
    int flags = kFolderFlags | (host.volume_root ? 0 : O_NOFOLLOW);
    fd.Reset(open(host.path.c_str(), flags));
    if (!fd.valid()) {
      return FolderOpenError(errno, AT_FDCWD, host.path.c_str());
    }
  } else {
    std::string base = host.mount.host_dir;
    std::string rest = host.below_mount;
    if (base.empty()) {
      // "\x" paths lie below the host's root, relative ones below the
      // current folder.
      base = rest.starts_with('/') ? "/" : ".";
      rest.erase(0, rest.find_first_not_of('/'));
      if (rest == ".") rest.clear();
    }
    UniqueFd volume(open(base.c_str(), kFolderFlags));
    if (!volume.valid()) return FolderOpenError(errno, AT_FDCWD, base.c_str());
    if (rest.empty()) {
      fd = std::move(volume);
    } else {
      Win32Error error = OpenBeneath(volume.get(), rest, &fd);
      if (error != kErrorSuccess) return error;
    }
  }
  std::wstring name;
  if (!host.parsed.components.empty()) name = host.parsed.components.back();
  *folder = std::make_unique<PosixFolder>(std::move(fd), path, std::move(name),
                                          std::move(facts));
  return kErrorSuccess;
}

}  // namespace korvex::posix
