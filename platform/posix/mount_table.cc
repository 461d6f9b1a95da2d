/*
 * Builds and searches the table that maps Windows path prefixes to host folders. ParseMountLines
 * turns mounts-file text into entries. MergeMountTable layers the C: and Z: defaults, then
 * attached drives, then file lines; an entry with a prefix already present replaces the earlier
 * one in place. FindMount picks the entry with the longest matching prefix. CurrentMountTable
 * serves one-off lookups from a process-wide copy of the mounts file guarded by a static mutex.
 */
#include "platform/posix/mount_table.h"

#include <algorithm>
#include <mutex>

#include "platform/posix/attached_mounts.h"
#include "platform/posix/host_mounts.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/mounts_file.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// A host folder as the table keeps it: absolute, no trailing '/' (except
// the root itself).
std::optional<std::string> NormalizeHostDir(std::string_view text) {
  // Empty and relative folders are rejected.
  if (text.empty() || text[0] != '/') return std::nullopt;
  std::string dir(text);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Parses a prefix; only absolute drive and UNC forms make mount prefixes.
std::optional<WindowsPath> ParsePrefix(std::wstring_view text) {
  WindowsPath path;
  if (ParseWindowsPath(text, PathRules{}, &path) != kErrorSuccess) {
    return std::nullopt;
  }
  // Relative paths and other root forms make no prefix.
  if (path.root != PathRoot::kDrive && path.root != PathRoot::kUnc) {
    return std::nullopt;
  }
  for (const std::wstring& c : path.components) {
    // A ".." component would let a prefix name something outside its root, so it is rejected.
    if (c == L"..") return std::nullopt;
  }
  path.long_form = false;
  return path;
}

bool SameRoot(const WindowsPath& a, const WindowsPath& b) {
  if (a.root != b.root) return false;
  // Drives compare by letter; UNC roots compare server and share, ignoring case.
  if (a.root == PathRoot::kDrive) return a.drive == b.drive;
  return EqualsIgnoringCase(a.server, b.server) &&
         EqualsIgnoringCase(a.share, b.share);
}

bool SamePrefix(const WindowsPath& a, const WindowsPath& b) {
  return SameRoot(a, b) && a.components == b.components;
}

// Adds or replaces (same prefix) one entry. A line of the mounts file
// (`line`) whose drive is not there keeps its place with no folder; any
// other entry without a folder is left out.
void Merge(const MountEntry& entry, bool line,
           std::vector<ResolvedMount>* table) {
  std::optional<WindowsPath> prefix = ParsePrefix(entry.prefix);
  std::optional<std::string> dir = NormalizeHostDir(entry.host_dir);
  // A file line whose folder is not absolute still takes its prefix, with an empty folder, so it
  // overrides any earlier entry for that prefix instead of leaving it in force.
  if (line && !dir) dir = std::string();
  if (!prefix || !dir) return;
  ResolvedMount mount{entry, *prefix};
  mount.entry.prefix = prefix->ToString();
  if (prefix->root == PathRoot::kDrive && prefix->components.empty()) {
    // A bare drive prefix is kept as "C:", not "C:\".
    mount.entry.prefix = prefix->RootText();  // "C:", not "C:\"
  }
  mount.entry.host_dir = *dir;
  // Replacing in place keeps the first entry's position in the table.
  for (ResolvedMount& existing : *table) {
    if (SamePrefix(existing.prefix, mount.prefix)) {
      existing = std::move(mount);
      return;
    }
  }
  table->push_back(std::move(mount));
}

// The mounts file as the one-off lookups see it, its lines placed by the
// host's mount table where they need it; shared by the process.
std::vector<MountEntry> MountsFileEntries() {
  // Shared by every caller in the process; the lock serializes refreshing and reading them.
  static std::mutex lock;
  static MountsFile file;
  static HostMounts host;
  std::lock_guard<std::mutex> guard(lock);
  file.Refresh((KorvexRoot() / "mounts").string());
  const std::vector<MountEntry>& lines = *file.entries();
  // Returns a copy, so the caller does not depend on the shared state after the lock is released.
  if (!NeedHostMounts(lines)) return lines;
  host.Refresh();
  return host.Place(lines);
}

}  // namespace

std::optional<DriveType> DriveTypeFromWord(std::string_view word) {
  if (word == "fixed") return DriveType::kFixed;
  if (word == "removable") return DriveType::kRemovable;
  if (word == "remote") return DriveType::kRemote;
  if (word == "cdrom") return DriveType::kCdrom;
  return std::nullopt;
}

std::vector<MountEntry> ParseMountLines(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When no newline is left, end is npos: substr takes the rest, and the whole text is consumed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> fields;
    size_t start = 0;
    // The pass at i == size closes the last field. "a\tb\tc" gives three fields, and empty fields
    // are kept.
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        fields.push_back(line.substr(start, i - start));
        start = i + 1;
      }
    }
    // A line without exactly three fields is skipped silently, like every other bad line.
    if (fields.size() != 3) continue;
    std::optional<DriveType> type = DriveTypeFromWord(fields[2]);
    std::wstring prefix = DecodeUtf8(fields[0]);
    if (!type || !ParsePrefix(prefix) ||
        (!NormalizeHostDir(fields[1]) && !IsFileSystemTag(fields[1]))) {
      continue;
    }
    // The prefix and folder are stored as written; Merge normalizes them.
    entries.push_back(MountEntry{prefix, std::string(fields[1]), *type});
  }
  return entries;
}

MountTable MergeMountTable(const std::vector<MountEntry>& drives,
                           const std::vector<MountEntry>& file) {
  MountTable table;
  // The defaults go first, so attached drives and file lines can replace them.
  Merge({L"C:", (KorvexRoot() / "drive_c").string(), DriveType::kFixed}, false,
        &table);
  Merge({L"Z:", "/", DriveType::kFixed}, false, &table);
  for (const MountEntry& entry : drives) Merge(entry, false, &table);
  // File lines go last, so a file line wins over a drive with the same prefix.
  for (const MountEntry& entry : file) Merge(entry, true, &table);
  return table;
}

MountTable CurrentMountTable(AttachedMounts* attached) {
  std::vector<MountEntry> drives;
  if (attached != nullptr) drives = attached->Entries();
  return MergeMountTable(drives, MountsFileEntries());
}

const ResolvedMount* FindMount(const MountTable& table,
                               const WindowsPath& path) {
  const ResolvedMount* best = nullptr;
  for (const ResolvedMount& mount : table) {
    const WindowsPath& prefix = mount.prefix;
    if (!SameRoot(prefix, path)) continue;
    // C:\Users\ann\Music matches C:\Users\ann\Music\x and beats C:, which has zero components.
    if (prefix.components.size() > path.components.size()) continue;
    if (!std::equal(prefix.components.begin(), prefix.components.end(),
                    path.components.begin())) {
      continue;
    }
    // Strictly greater, so among equal lengths the first entry stays.
    if (best == nullptr ||
        prefix.components.size() > best->prefix.components.size()) {
      best = &mount;
    }
  }
  return best;
}

}  // namespace korvex::posix
