// The mount table of the Windows-style namespace: which host folder stands
// for each drive letter, UNC share or deeper prefix, and what kind of drive
// it is.
//
// It is merged from, in rising order of precedence:
//   1. the defaults: C: = $KORVEX_ROOT/drive_c and Z: = / (both fixed);
//   2. the volumes of the attached drives, when the caller gives them;
//   3. the lines of $KORVEX_ROOT/mounts: "<prefix>\t<host dir>\t<type>",
//      type one of fixed, removable, remote, cdrom; '#' starts a comment
//      line; malformed lines are ignored. In place of the host dir a line
//      may name a file system, "UUID=<uuid>" or "LABEL=<label>", which
//      stands for the folder where it is mounted (host_mounts.h).
// An entry with the same prefix as one of lower precedence replaces it. The
// longest matching prefix wins when a path is resolved.
//
// A line whose drive is not there (a removable folder that is no mount
// point, a file system mounted nowhere) stays in the table as not ready,
// with no host folder:
// its letter is not listed, GetDriveType finds no root, and no path on it
// or below its prefix resolves, so nothing falls through to the folder
// that an unplugged drive leaves behind.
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
  // The absolute host folder. A line of the mounts file that names a file
  // system holds its "UUID=..." or "LABEL=..." here until it is placed
  // (host_mounts.h); a line whose drive is not there holds nothing.
  std::string host_dir;
  DriveType type = DriveType::kFixed;

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The entries of a mounts file, in file order, malformed lines left out.
std::vector<MountEntry> ParseMountLines(std::string_view text);

// Whether the drive of a table entry is there: it has a host folder.
inline bool IsReady(const MountEntry& entry) { return !entry.host_dir.empty(); }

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
// checked (one stat) on every call, and read again only when it changed;
// the host's mount table, when a line needs it, is polled once.
MountTable CurrentMountTable(AttachedMounts* attached = nullptr);

// The entry whose prefix is the longest one that `path` starts with;
// nullptr when none does. Drive letters and UNC server and share names are
// compared ignoring case, deeper components exactly.
const ResolvedMount* FindMount(const MountTable& table,
                               const WindowsPath& path);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_MOUNT_TABLE_H_
