// Where host paths really lead: every link resolved, the missing tail of a
// path kept as given, and which of those places belong to the host's
// operating system or to the machine's own state. The namespace's
// FileSystem::LocatePath and RelatePlaces stand on it.
#ifndef KORVEX_PLATFORM_POSIX_REAL_PLACES_H_
#define KORVEX_PLATFORM_POSIX_REAL_PLACES_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix/mount_table.h"

namespace korvex::posix {

// The absolute host path that `host_path` leads to with every link
// resolved: the deepest part of it that exists, resolved, followed by the
// rest as given. Relative paths start at the current folder. A part that
// cannot be looked at (no permission, a loop of links) gives its error.
Win32Error RealHostPath(const std::string& host_path, std::string* real);

// How two absolute, resolved host paths lie to each other, compared name
// by name.
PlaceRelation RelateHostPaths(std::string_view first, std::string_view second);

// Whether the resolved host path `real`, which the mount `named_by` names
// in the namespace, is part of the host's system or of the machine's own
// state: a place reached through the mount of the host's root ("Z:") in
// /bin, /boot, /dev, /etc, /lib*, /proc, /run, /sbin, /sys, /usr or /var,
// or in `machine_root` (the resolved KORVEX_ROOT) other than its drive_c
// folder. A place that a deeper mount names (C:, a drive's volume) is
// that volume's own.
bool IsHostSystemArea(std::string_view real, const ResolvedMount* named_by,
                      std::string_view machine_root);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_REAL_PLACES_H_
