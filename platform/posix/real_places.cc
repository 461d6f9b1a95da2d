/*
 * Resolves host paths through realpath while keeping a missing tail as given, and compares
 * resolved paths name by name. RealHostPath strips trailing names until realpath succeeds, then
 * joins them back on. RelateHostPaths and IsHostSystemArea both rest on AtOrBelow, which requires
 * a slash or the end of the path right after the folder.
 */
#include "platform/posix/real_places.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/posix/host_paths.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {

namespace {

// Whether `path` is `folder` or lies below it, name by name.
bool AtOrBelow(std::string_view path, std::string_view folder) {
  // Without this case the root would need a second slash after it, yet every absolute path lies
  // below it.
  if (folder == "/") return path.starts_with('/');
  // Example: "/usr/lib" is below "/usr", but "/usrx" is not, because the byte after "/usr" is 'x'.
  return path.starts_with(folder) &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

Win32Error RealHostPath(const std::string& host_path, std::string* real) {
  real->clear();
  std::string existing = host_path.empty() ? "." : host_path;
  std::string rest;
  while (true) {
    std::unique_ptr<char, decltype(&free)> resolved(
        realpath(existing.c_str(), nullptr), &free);
    if (resolved) {
      *real = JoinHostPath(resolved.get(), rest);
      if (rest.empty()) *real = resolved.get();
      return kErrorSuccess;
    }
    // Only a missing name, or a name that is no folder, lets the walk go up; a permission error or
    // a loop of links stops it here.
    if (errno != ENOENT && errno != ENOTDIR) return Win32ErrorFromErrno(errno);
    // The last name is missing (or is no folder): locate its parent.
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    const size_t slash = existing.rfind('/');
    std::string name =
        slash == std::string::npos ? existing : existing.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
      return kErrorPathNotFound;
    }
    // Trace: for "/a/b/c" where only /a exists, rest becomes "c" and then "b/c", and the result is
    // /a's real path joined with "b/c".
    rest = rest.empty() ? name : name + "/" + rest;
    if (slash == std::string::npos) {
      existing = ".";
    } else {
      existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
  }
}

PlaceRelation RelateHostPaths(std::string_view first, std::string_view second) {
  if (first == second) return PlaceRelation::kSame;
  if (AtOrBelow(first, second)) return PlaceRelation::kFirstInside;
  if (AtOrBelow(second, first)) return PlaceRelation::kFirstContains;
  return PlaceRelation::kApart;
}

bool IsHostSystemArea(std::string_view real, const ResolvedMount* named_by,
                      std::string_view machine_root) {
  if (named_by == nullptr || named_by->entry.host_dir != "/") return false;
  static constexpr std::string_view kSystemFolders[] = {
      "/bin", "/boot", "/dev", "/etc", "/proc",
      "/run", "/sbin", "/sys", "/usr", "/var",
  };
  for (std::string_view folder : kSystemFolders) {
    if (AtOrBelow(real, folder)) return true;
  }
  // /lib, /lib32, /lib64, /libx32, /libexec: every top-level "lib" folder.
  if (real.starts_with("/lib")) return true;
  if (!machine_root.empty() && AtOrBelow(real, machine_root)) {
    const std::string drive_c = JoinHostPath(machine_root, "drive_c");
    return !AtOrBelow(real, drive_c);
  }
  return false;
}

}  // namespace korvex::posix
