#include "platform/posix/shm_segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/named_objects.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::posix {

namespace {

// The group whose members may use the objects besides root.
constexpr char kObjectGroup[] = "korvex";
constexpr mode_t kObjectMode = 0660;
// Room left in a file name for the private suffix of a segment being built.
constexpr size_t kPrivateSuffixRoom = 32;
// How often an open starts over when the name comes and goes under it.
constexpr int kOpenAttempts = 8;

std::string PathOf(std::string_view file_name) {
  std::string path = kSharedMemoryDirectory;
  path += '/';
  path += file_name;
  return path;
}

Win32Error ErrorFromErrno(int error) {
  // O_NOFOLLOW met a link where the object should be: someone planted it.
  if (error == ELOOP) return kErrorAccessDenied;
  return Win32ErrorFromErrno(error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  const int fd_;
};

std::optional<gid_t> ObjectGroup() {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrnam_r(kObjectGroup, &entry, buffer.data(), buffer.size(),
                    &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

bool UserInGroup(uid_t uid, gid_t group) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  if (found->pw_gid == group) return true;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) <
         0) {
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

// An existing segment is used only when it is a plain file that root, this
// process's user or a member of the object group made, and that nobody
// else may write.
Win32Error CheckExisting(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return kErrorAccessDenied;
  if (info.st_uid == 0 || info.st_uid == geteuid()) return kErrorSuccess;
  if ((info.st_mode & S_IWOTH) != 0) return kErrorAccessDenied;
  std::optional<gid_t> group = ObjectGroup();
  if (group && UserInGroup(info.st_uid, *group)) return kErrorSuccess;
  return kErrorAccessDenied;
}

SegmentOpen Failed(Win32Error error) {
  SegmentOpen result;
  result.error = error;
  return result;
}

// Maps size bytes of fd; the file is known to hold them.
SegmentOpen Map(int fd, size_t size, bool existed) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return Failed(ErrorFromErrno(errno));
  SegmentOpen result;
  result.segment = std::make_unique<MappedSegment>(data, size);
  result.existed = existed;
  return result;
}

// Opens the segment that has the name. kErrorFileNotFound when there is
// none.
SegmentOpen OpenExisting(const std::string& path, const SegmentKind& kind) {
  Descriptor fd(
      open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Failed(ErrorFromErrno(errno));
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return Failed(ErrorFromErrno(errno));
  if (Win32Error error = CheckExisting(info); error != kErrorSuccess) {
    return Failed(error);
  }
  size_t existing = static_cast<size_t>(info.st_size);
  if (existing < kind.size) {
    if (kind.is_same_kind) return Failed(kErrorInvalidHandle);
    if (ftruncate(fd.get(), static_cast<off_t>(kind.size)) != 0) {
      return Failed(ErrorFromErrno(errno));
    }
  }
  SegmentOpen opened = Map(fd.get(), kind.size, /*existed=*/true);
  if (opened.segment && kind.is_same_kind &&
      !kind.is_same_kind(opened.segment->data())) {
    return Failed(kErrorInvalidHandle);
  }
  return opened;
}

// Builds a new segment under a private name and links it to path.
// kErrorAlreadyExists when another process linked its own first.
SegmentOpen CreateNew(const std::string& path, const SegmentKind& kind) {
  static std::atomic<uint32_t> counter{0};
  std::string private_path;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
    private_path = path + "~" + std::to_string(getpid()) + "." +
                   std::to_string(counter.fetch_add(1));
    raw_fd = open(private_path.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw_fd < 0 && errno != EEXIST) return Failed(ErrorFromErrno(errno));
  }
  if (raw_fd < 0) return Failed(kErrorAlreadyExists);
  Descriptor fd(raw_fd);
  struct Unlinker {
    const std::string& path;
    ~Unlinker() { unlink(path.c_str()); }
  } unlink_private{private_path};

  // Mode and group go through the descriptor, never by name.
  if (fchmod(fd.get(), kObjectMode) != 0) return Failed(ErrorFromErrno(errno));
  if (std::optional<gid_t> group = ObjectGroup()) {
    // Only root or a member can hand the segment to the group; for anyone
    // else the segment stays with the user's own group.
    (void)fchown(fd.get(), static_cast<uid_t>(-1), *group);
  }
  if (ftruncate(fd.get(), static_cast<off_t>(kind.size)) != 0) {
    return Failed(ErrorFromErrno(errno));
  }
  SegmentOpen created = Map(fd.get(), kind.size, /*existed=*/false);
  if (!created.segment) return created;
  if (kind.initialise && !kind.initialise(created.segment->data())) {
    return Failed(kErrorGenFailure);
  }
  if (link(private_path.c_str(), path.c_str()) != 0) {
    return Failed(errno == EEXIST ? kErrorAlreadyExists
                                  : ErrorFromErrno(errno));
  }
  return created;
}

}  // namespace

Win32Error ObjectFileName(std::string_view ns, std::wstring_view name,
                          std::string* file_name) {
  std::wstring_view bare = StripObjectNamespace(name);
  if (bare.empty()) return kErrorInvalidName;
  std::string result = "korvex.";
  result += ns;
  result += '.';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : EncodeUtf8(bare)) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (plain) {
      result += static_cast<char>(c);
    } else {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 0xF];
    }
  }
  if (result.size() + kPrivateSuffixRoom > NAME_MAX) {
    return kErrorFilenameExcedRange;
  }
  *file_name = std::move(result);
  return kErrorSuccess;
}

MappedSegment::~MappedSegment() {
  if (!keep_mapped_) munmap(data_, size_);
}

SegmentOpen OpenSegment(const std::string& file_name, const SegmentKind& kind) {
  if (kind.size == 0) return Failed(kErrorInvalidParameter);
  std::string path = PathOf(file_name);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    SegmentOpen opened = OpenExisting(path, kind);
    if (opened.error != kErrorFileNotFound) return opened;
    SegmentOpen created = CreateNew(path, kind);
    if (created.error != kErrorAlreadyExists) return created;
    // Another process created it between the two steps: open theirs.
  }
  return Failed(kErrorGenFailure);
}

Win32Error RemoveSegment(const std::string& file_name) {
  if (unlink(PathOf(file_name).c_str()) == 0) return kErrorSuccess;
  return ErrorFromErrno(errno);
}

size_t RemoveSegmentsWithPrefix(std::string_view prefix) {
  DIR* dir = opendir(kSharedMemoryDirectory);
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.starts_with(prefix)) names.emplace_back(name);
  }
  closedir(dir);
  size_t removed = 0;
  for (const std::string& name : names) {
    if (RemoveSegment(name) == kErrorSuccess) ++removed;
  }
  return removed;
}

}  // namespace korvex::posix
