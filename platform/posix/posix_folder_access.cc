/*
 * Hands a folder, named by a Windows-style path, to a host group. The path is resolved to the
 * host, and lstat checks that it is a real folder and no link. The folder is then opened without
 * following links, and the group and mode are set through that descriptor. When the host has no
 * group of that name, the owner stays as it was and only the mode changes. Each failing step
 * returns its Win32 error, and the descriptor is closed on every return.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/folder_access.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/win32_errno.h"

namespace korvex {
namespace {

// Setgid plus rwxrwxr-x: entries made inside take the folder's group, and members of the group may
// write there.
constexpr mode_t kGroupFolderMode = S_ISGID | 0775;

// The group's id; false when the host has no group of that name.
bool FindGroup(const std::string& name, gid_t* gid) {
  // sysconf gives -1 when there is no fixed bound, and 16384 bytes is the first try then.
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group entry{};
  group* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles (16384, 32768, ...) until the entry fits.
  // Any other result ends the loop, and found stays null when no entry came back.
  while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(),
                    &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  *gid = found->gr_gid;
  return true;
}

// Closes the descriptor it holds when the scope ends, on every return path. Copying is barred so
// that it is closed only once.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Win32Error OpenFolderToGroup(std::wstring_view folder, std::string_view group) {
  posix::HostPath host;
  Win32Error error = posix::ResolveHostPath(folder, posix::PathRules{}, &host);
  if (error != kErrorSuccess) return error;
  struct stat st {};
  if (lstat(host.path.c_str(), &st) != 0) {
    return posix::Win32ErrorForPath(errno, host.path);
  }
  if (S_ISLNK(st.st_mode)) return kErrorAccessDenied;
  if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
  // The mode goes through the handle, so a link put in the folder's place
  // after the look above is refused rather than followed.
  ScopedDescriptor fd(
      open(host.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // O_NOFOLLOW makes open fail with ELOOP on a link, so a link put there after the lstat gets
    // the same refusal as one seen by it.
    if (errno == ELOOP) return kErrorAccessDenied;
    return posix::Win32ErrorForPath(errno, host.path);
  }
  gid_t gid = 0;
  // An unknown group skips fchown without failing; uid -1 leaves the owner unchanged.
  if (FindGroup(std::string(group), &gid) &&
      fchown(fd.get(), static_cast<uid_t>(-1), gid) != 0) {
    return posix::Win32ErrorFromErrno(errno);
  }
  if (fchmod(fd.get(), kGroupFolderMode) != 0) {
    return posix::Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

}  // namespace korvex
