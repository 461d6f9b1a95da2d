// The mount table of the Windows-style namespace: which host folder stands
// for each drive letter, UNC share or deeper prefix, and what kind of drive
// it is.
//
// It is merged from, in rising order of precedence:
//   1. the defaults: C: = $KORVEX_ROOT/drive_c and Z: = / (both fixed);
//   2. the volumes of the attached drives, when the caller gives them;
//   3. the lines of $KORVEX_ROOT/mounts: "<prefix>\t<host dir>\t<type>",
//      type one of fixed, removable, remote, cdrom; '#' starts a comment
//      line; malformed lines are ignored.
// An entry with the same prefix as one of lower precedence replaces it. The
// longest matching prefix wins when a path is resolved.
#ifndef KORVEX_PLATFORM_POSIX_MOUNT_TABLE_H_
#define KORVEX_PLATFORM_POSIX_MOUNT_TABLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/windows_path.h"

namespace korvex::posix {

struct MountEntry {
  // "E:", "\\server\share" or a deeper folder such as "C:\Users\ann".
  std::wstring prefix;
  std::string host_dir;  // absolute host folder
  DriveType type = DriveType::kFixed;

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The entries of a mounts file, in file order, malformed lines left out.
std::vector<MountEntry> ParseMountLines(std::string_view text);

// "fixed" -> kFixed and so on; nullopt for an unknown word.
std::optional<DriveType> DriveTypeFromWord(std::string_view word);

// One entry of the merged table, with its prefix already parsed.
struct ResolvedMount {
  MountEntry entry;
  WindowsPath prefix;  // root and components of entry.prefix
};

// A merged table. Once built it is not changed: a change of the mounts
// file or of the drives makes a new one (see mount_snapshots.h).
using MountTable = std::vector<ResolvedMount>;

class AttachedMounts;

// The merged table of the defaults of the machine root, `drives` (the
// attached drives' volumes) and `file` (the mounts file's entries).
MountTable MergeMountTable(const std::vector<MountEntry>& drives,
                           const std::vector<MountEntry>& file);

// The merged table now in force (defaults, the volumes of `attached` when
// it is given, mounts file), for a lookup made once: the mounts file is
// checked (one stat) on every call, and read again only when it changed.
MountTable CurrentMountTable(AttachedMounts* attached = nullptr);

// The entry whose prefix is the longest one that `path` starts with;
// nullptr when none does. Drive letters and UNC server and share names are
// compared ignoring case, deeper components exactly.
const ResolvedMount* FindMount(const MountTable& table,
                               const WindowsPath& path);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_MOUNT_TABLE_H_
