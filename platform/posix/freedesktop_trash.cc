#include "platform/posix/freedesktop_trash.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/host_accounts.h"
#include "platform/posix/host_names.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/posix_folder.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/posix/windows_path.h"

namespace korvex::posix {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest name that most Linux file systems hold, in bytes.
constexpr size_t kNameMax = 255;
// Names tried before a trash counts as full of clashes.
constexpr unsigned kMaxNameTries = 10000;

// Who a trash is for, and who gets what is made in it.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

enum class Ownership { kUser, kUserOrRoot };

bool Allowed(const struct stat& st, const Owner& owner, Ownership rule) {
  return st.st_uid == owner.uid ||
         (rule == Ownership::kUserOrRoot && st.st_uid == 0);
}

// A link, a file or a device where a trash folder belongs refuses it.
Win32Error FolderError(int error) {
  if (error == ELOOP || error == ENOTDIR) return kErrorAccessDenied;
  return Win32ErrorFromErrno(error);
}

// Opens the folder `name` of `parent`, never through a link, making it when
// it is missing: private and the owner's before anyone else may use it. A
// folder that `rule` does not allow is refused.
Win32Error OpenOrMakeFolder(int parent, const std::string& name,
                            const Owner& owner, Ownership rule, UniqueFd* out) {
  bool made = false;
  UniqueFd fd(openat(parent, name.c_str(), kFolderFlags));
  if (!fd.valid() && errno == ENOENT) {
    if (mkdirat(parent, name.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return Win32ErrorFromErrno(errno);
    }
    fd.Reset(openat(parent, name.c_str(), kFolderFlags));
  }
  if (!fd.valid()) return FolderError(errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Win32ErrorFromErrno(errno);
  // Only a folder that is still the one this process made is given away:
  // one that the parent's owner put in its place stays as it is.
  if (made && st.st_uid == geteuid()) {
    if (fchmod(fd.get(), 0700) != 0 ||
        (owner.uid != st.st_uid &&
         fchown(fd.get(), owner.uid, owner.gid) != 0)) {
      const int failure = errno;
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return Win32ErrorFromErrno(failure);
    }
    st.st_uid = owner.uid;
  }
  if (!Allowed(st, owner, rule)) return kErrorAccessDenied;
  *out = std::move(fd);
  return kErrorSuccess;
}

// The two folders of a trash.
struct TrashFolders {
  UniqueFd files;
  UniqueFd info;
};

Win32Error OpenTrashFolders(int trash, const Owner& owner, TrashFolders* out) {
  if (Win32Error error = OpenOrMakeFolder(trash, "files", owner,
                                          Ownership::kUser, &out->files)) {
    return error;
  }
  return OpenOrMakeFolder(trash, "info", owner, Ownership::kUser, &out->info);
}

// Where a home trash starts: `home`, resolved as the host resolves it (its
// text comes from the administrator's account data or the user's own
// environment), and the folders below it that hold "Trash".
struct DataHome {
  std::string home;
  std::vector<std::string> below;
};

// The home trash when the file (on `device`) belongs there: *applies
// false when the owner has no home of its own or the file is on another
// file system than the one the trash is (or would be) on.
Win32Error OpenHomeTrash(const DataHome& data, dev_t device, const Owner& owner,
                         bool* applies, TrashFolders* out) {
  *applies = false;
  UniqueFd home(open(data.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!home.valid() || fstat(home.get(), &st) != 0 || st.st_uid != owner.uid) {
    return kErrorSuccess;
  }
  std::vector<std::string> path = data.below;
  path.emplace_back("Trash");
  // The file system of the deepest folder that is there decides.
  dev_t there = st.st_dev;
  UniqueFd walk;
  int at = home.get();
  for (const std::string& name : path) {
    UniqueFd next(openat(at, name.c_str(), kFolderFlags));
    if (!next.valid() || fstat(next.get(), &st) != 0) break;
    there = st.st_dev;
    walk = std::move(next);
    at = walk.get();
  }
  if (there != device) return kErrorSuccess;
  *applies = true;
  UniqueFd current = std::move(home);
  for (size_t i = 0; i < path.size(); ++i) {
    UniqueFd next;
    const Ownership rule =
        i + 1 == path.size() ? Ownership::kUser : Ownership::kUserOrRoot;
    if (Win32Error error =
            OpenOrMakeFolder(current.get(), path[i], owner, rule, &next)) {
      return error;
    }
    current = std::move(next);
  }
  return OpenTrashFolders(current.get(), owner, out);
}

// The folder at the top of the file system that holds `folder`, reached by
// "..", which is never a link.
Win32Error OpenTopFolder(int folder, UniqueFd* top) {
  UniqueFd current(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Win32ErrorFromErrno(errno);
  for (;;) {
    struct statx here {};
    if (statx(current.get(), "", AT_EMPTY_PATH, STATX_INO, &here) != 0) {
      return Win32ErrorFromErrno(errno);
    }
#ifdef STATX_ATTR_MOUNT_ROOT
    // Where the kernel tells, it also sees a bind mount of a folder of the
    // same file system.
    if ((here.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (here.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
      break;
    }
#endif
    UniqueFd parent(
        openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return Win32ErrorFromErrno(errno);
    struct statx up {};
    if (statx(parent.get(), "", AT_EMPTY_PATH, STATX_INO, &up) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    const bool other_volume = up.stx_dev_major != here.stx_dev_major ||
                              up.stx_dev_minor != here.stx_dev_minor;
    if (other_volume || up.stx_ino == here.stx_ino) break;
    current = std::move(parent);
  }
  *top = std::move(current);
  return kErrorSuccess;
}

// The trash of a top folder: the shared .Trash's own folder of the user
// when .Trash is a real folder with the sticky bit (others cannot take
// away what is in it) and that folder can be used, else .Trash-$uid.
Win32Error OpenTopTrash(int top, const Owner& owner, TrashFolders* out) {
  const std::string uid = std::to_string(owner.uid);
  UniqueFd shared(openat(top, ".Trash", kFolderFlags));
  struct stat st {};
  if (shared.valid() && fstat(shared.get(), &st) == 0 &&
      (st.st_mode & S_ISVTX) != 0) {
    UniqueFd mine;
    if (OpenOrMakeFolder(shared.get(), uid, owner, Ownership::kUser, &mine) ==
            kErrorSuccess &&
        OpenTrashFolders(mine.get(), owner, out) == kErrorSuccess) {
      return kErrorSuccess;
    }
  }
  UniqueFd own;
  if (Win32Error error = OpenOrMakeFolder(top, ".Trash-" + uid, owner,
                                          Ownership::kUser, &own)) {
    return error;
  }
  return OpenTrashFolders(own.get(), owner, out);
}

// The host path of an open folder, as the kernel knows it, checked to lead
// to that folder (not one deleted or out of this process's view).
Win32Error HostPathOfFolder(int fd, std::string* path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
    return kErrorPathNotFound;
  }
  target.resize(static_cast<size_t>(length));
  struct stat by_path {};
  struct stat held {};
  if (target.front() != '/' || stat(target.c_str(), &by_path) != 0 ||
      fstat(fd, &held) != 0 || by_path.st_dev != held.st_dev ||
      by_path.st_ino != held.st_ino) {
    return kErrorPathNotFound;
  }
  *path = std::move(target);
  return kErrorSuccess;
}

// Bytes as a URL path holds them: the unreserved characters of RFC 3986
// (a subset of those of RFC 2396, so readers of either decode it) and "/"
// as they are, every other byte as "%XX".
std::string PercentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') ||
                       (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' ||
                       byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
}

// The local time as a .trashinfo file holds it, YYYY-MM-DDThh:mm:ss.
std::optional<std::string> LocalTimeText(std::time_t when) {
  // A service running for weeks still follows a change of the zone.
  tzset();
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  char text[64];
  const size_t length =
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  if (length == 0) return std::nullopt;
  return std::string(text, length);
}

// The name in the trash for the `attempt`th try: the file's name, with
// ".N" from the second try on, shortened (never inside a UTF-8 character)
// so that the info file's name still fits.
std::string TrashName(const std::string& name, unsigned attempt) {
  const std::string suffix =
      attempt == 1 ? std::string() : "." + std::to_string(attempt);
  const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  if (name.size() <= room) return name + suffix;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return name.substr(0, cut) + suffix;
}

// Makes the info file, then the link to `file` (the entry `name` of
// `folder`), under the first free name; *placed receives it. On any
// failure nothing of it stays.
Win32Error Place(int folder, const std::string& name, const struct stat& file,
                 const TrashFolders& trash, const std::string& info_text,
                 const Owner& owner, std::string* placed) {
  for (unsigned attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string candidate = TrashName(name, attempt);
    const std::string info_name = candidate + std::string(kInfoSuffix);
    UniqueFd info(openat(trash.info.get(), info_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (!info.valid()) {
      if (errno == EEXIST) continue;
      return Win32ErrorFromErrno(errno);
    }
    auto drop_info = [&] { unlinkat(trash.info.get(), info_name.c_str(), 0); };
    Win32Error error = WriteAllTo(info.get(), info_text);
    if (error == kErrorSuccess && owner.uid != geteuid() &&
        fchown(info.get(), owner.uid, owner.gid) != 0) {
      error = Win32ErrorFromErrno(errno);
    }
    if (error == kErrorSuccess && close(info.Release()) != 0) {
      error = Win32ErrorFromErrno(errno);
    }
    if (error != kErrorSuccess) {
      drop_info();
      return error;
    }
    // Flags 0: a link that took the file's place is linked as itself and
    // then refused below, never followed.
    if (linkat(folder, name.c_str(), trash.files.get(), candidate.c_str(), 0) !=
        0) {
      const int failure = errno;
      drop_info();
      if (failure == EEXIST) continue;
      return Win32ErrorFromErrno(failure);
    }
    struct stat linked {};
    if (fstatat(trash.files.get(), candidate.c_str(), &linked,
                AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(linked.st_mode) || linked.st_dev != file.st_dev ||
        linked.st_ino != file.st_ino) {
      // The name was given to another file since it was looked at.
      unlinkat(trash.files.get(), candidate.c_str(), 0);
      drop_info();
      return kErrorAccessDenied;
    }
    *placed = candidate;
    return kErrorSuccess;
  }
  return kErrorFileExists;
}

class FreedesktopTrash final : public Trash {
 public:
  FreedesktopTrash(Sessions& sessions, FreedesktopTrashOptions options)
      : sessions_(sessions), options_(std::move(options)) {}

  Win32Error KeepCopy(Folder& folder, std::wstring_view name,
                      const FindData& seen, std::wstring* kept_at) override {
    if (kept_at != nullptr) kept_at->clear();
    const int dir = HostFolderDescriptor(folder);
    if (dir < 0) return kErrorInvalidParameter;
    if (!IsEntryName(name)) return kErrorInvalidName;
    const std::string host_name = HostNameFromWide(name);
    struct stat file {};
    if (fstatat(dir, host_name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    if (!S_ISREG(file.st_mode)) return kErrorAccessDenied;
    if ((seen.volume_serial != 0 || seen.file_index != 0) &&
        (seen.volume_serial != file.st_dev || seen.file_index != file.st_ino)) {
      return kErrorAccessDenied;
    }
    struct stat held {};
    if (fstat(dir, &held) != 0) return Win32ErrorFromErrno(errno);
    // A file mounted over an entry: no trash of this folder's file system
    // can link it.
    if (held.st_dev != file.st_dev) return kErrorNotSameDevice;

    std::string folder_path;
    if (Win32Error error = HostPathOfFolder(dir, &folder_path)) return error;
    const std::time_t now = options_.now ? options_.now() : std::time(nullptr);
    const std::optional<std::string> date = LocalTimeText(now);
    if (!date) return kErrorInvalidData;
    const std::string info_text =
        "[Trash Info]\nPath=" +
        PercentEncoded(JoinHostPath(folder_path, host_name)) +
        "\nDeletionDate=" + *date + "\n";

    const Owner owner = OwnerOf(file);
    TrashFolders trash;
    if (Win32Error error = OpenTrash(dir, file, owner, &trash)) return error;
    std::string placed;
    if (Win32Error error =
            Place(dir, host_name, file, trash, info_text, owner, &placed)) {
      return error;
    }
    if (kept_at != nullptr) {
      std::string files_path;
      if (HostPathOfFolder(trash.files.get(), &files_path) == kErrorSuccess) {
        *kept_at =
            WindowsPathFor(JoinHostPath(files_path, placed)).value_or(L"");
      }
    }
    return kErrorSuccess;
  }

 private:
  Owner OwnerOf(const struct stat& file) const {
    Owner owner{file.st_uid, file.st_gid};
    HostAccount account;
    if (LookUpHostAccount(static_cast<uint32_t>(file.st_uid), &account) ==
        kErrorSuccess) {
      owner.gid = account.gid;
    }
    return owner;
  }

  // Where the owner's home trash starts; none when the owner has no home
  // that the host can reach.
  std::optional<DataHome> DataHomeOf(uid_t uid) {
    if (sessions_.ProcessUserId() == uid) {
      // The process's own choice, when it is a valid one.
      const char* data = std::getenv("XDG_DATA_HOME");
      if (data != nullptr && data[0] == '/') return DataHome{data, {}};
    }
    UserAccount account;
    if (sessions_.FindUserById(uid, &account) != kErrorSuccess ||
        account.home.empty()) {
      return std::nullopt;
    }
    std::optional<std::string> home = HostPathFor(account.home);
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    return DataHome{std::move(*home), {".local", "share"}};
  }

  Win32Error OpenTrash(int dir, const struct stat& file, const Owner& owner,
                       TrashFolders* trash) {
    if (std::optional<DataHome> data = DataHomeOf(file.st_uid)) {
      bool applies = false;
      Win32Error error =
          OpenHomeTrash(*data, file.st_dev, owner, &applies, trash);
      if (applies) return error;
    }
    UniqueFd top;
    if (Win32Error error = OpenTopFolder(dir, &top)) return error;
    return OpenTopTrash(top.get(), owner, trash);
  }

  Sessions& sessions_;
  FreedesktopTrashOptions options_;
};

}  // namespace

std::unique_ptr<Trash> NewFreedesktopTrash(Sessions& sessions,
                                           FreedesktopTrashOptions options) {
  return std::make_unique<FreedesktopTrash>(sessions, std::move(options));
}

}  // namespace korvex::posix
