// Turning paths of the Windows-style namespace into host paths and back,
// for every part of the Linux backend (file system, settings store, pipes).
#ifndef KORVEX_PLATFORM_POSIX_HOST_PATHS_H_
#define KORVEX_PLATFORM_POSIX_HOST_PATHS_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix/attached_mounts.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/windows_path.h"

namespace korvex::posix {

struct HostPath {
  std::string path;    // the host path (relative paths stay relative)
  WindowsPath parsed;  // the Windows path it came from
  // The mount that served it; empty host_dir for "\x" and relative paths.
  MountEntry mount;
  // True when the path names the mount's own folder ("E:\", a share root).
  bool volume_root = false;
  // The part of `path` below mount.host_dir ("" for the volume root, the
  // whole path when no mount served it).
  std::string below_mount;
};

// Resolves a Windows path through `table`. Errors: those of
// ParseWindowsPath, kErrorPathNotFound for an unknown drive letter,
// kErrorBadNetPath for an unknown UNC share; the same for a path whose
// mount is not ready (mount_table.h).
Win32Error ResolveHostPath(std::wstring_view windows_path,
                           const PathRules& rules, const MountTable& table,
                           HostPath* host);

// The same through the mount table now in force (CurrentMountTable), with
// the attached drives' volumes of `attached` when it is given.
Win32Error ResolveHostPath(std::wstring_view windows_path,
                           const PathRules& rules, HostPath* host,
                           AttachedMounts* attached = nullptr);

// The host path of a Windows path; nullopt when it cannot be resolved.
std::optional<std::string> HostPathFor(std::wstring_view windows_path,
                                       AttachedMounts* attached = nullptr);

// The Windows path under which the namespace shows an absolute host path:
// the mount with the longest host folder that holds it. The "\\?\" form is
// used when the ordinary one would be too long. nullopt for a relative
// path.
std::optional<std::wstring> WindowsPathFor(std::string_view host_path,
                                           AttachedMounts* attached = nullptr);
// The same through `table`; `named_by`, when given, receives the mount
// that names the path (null when none does).
std::optional<std::wstring> WindowsPathFor(
    std::string_view host_path, const MountTable& table,
    const ResolvedMount** named_by = nullptr);

// Builds host + "/" + name without doubling the root's slash.
std::string JoinHostPath(std::string_view dir, std::string_view name);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_HOST_PATHS_H_
