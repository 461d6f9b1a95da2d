/*
 * Resolves paths of the Windows-style namespace to host paths through a mount table, and maps
 * absolute host paths back. ResolveHostPath parses the text, then ResolveParsed picks a starting
 * host folder (empty, "/", or the mount's host folder) and appends each remaining component as
 * converted by HostNameFromWide. WindowsPathFor goes the other way: it splits the host path
 * lexically, picks the ready mount whose host folder matches the most leading names, and converts
 * the rest with WideNameFromHost. The mount table is fetched only when a drive or UNC root needs
 * it.
 */
#include "platform/posix/host_paths.h"

#include <vector>

#include "platform/posix/host_names.h"
#include "platform/text.h"

namespace korvex::posix {

// Examples: ("/", "etc") gives "/etc", ("/srv/e", "x") gives "/srv/e/x", and ("", "x") gives "x",
// so a relative path stays relative.
std::string JoinHostPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty()) return std::string(name);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

namespace {

// Resolves a parsed path; `table` is asked for only by drive and UNC
// paths.
template <typename TableSource>
Win32Error ResolveParsed(TableSource&& table_source, HostPath* host) {
  const WindowsPath& parsed = host->parsed;
  size_t first_below = 0;
  switch (parsed.root) {
    case PathRoot::kRelative:
      host->path.clear();
      break;
    case PathRoot::kHostRoot:
      host->path = "/";
      break;
    case PathRoot::kDrive:
    case PathRoot::kUnc: {
      // This is the only call of table_source, so the overload that builds CurrentMountTable does
      // that work only for drive and UNC paths.
      const MountTable& table = table_source();
      const ResolvedMount* mount = FindMount(table, parsed);
      // A drive that is not there has no folder, not even the one left
      // behind where it was mounted.
      if (mount == nullptr || !IsReady(mount->entry)) {
        return parsed.root == PathRoot::kDrive ? kErrorPathNotFound
                                               : kErrorBadNetPath;
      }
      host->mount = mount->entry;
      host->path = mount->entry.host_dir;
      // The components the mount's prefix already covers are skipped: the prefix C:\Users\ann has
      // two, so C:\Users\ann\Documents appends only "Documents" to /home/ann.
      first_below = mount->prefix.components.size();
      host->volume_root = first_below == parsed.components.size();
      break;
    }
  }
  for (size_t i = first_below; i < parsed.components.size(); ++i) {
    std::string name = HostNameFromWide(parsed.components[i]);
    host->path = JoinHostPath(host->path, name);
    // below_mount starts empty because the callers reset *host, so it collects only the names
    // below the mount.
    host->below_mount = JoinHostPath(host->below_mount, name);
  }
  // A relative path with no components, or one with nothing left after the mount, still gets a
  // usable host path.
  if (host->path.empty()) host->path = ".";
  // Relative and "\x" paths have no mount, so the whole path counts as below it.
  if (host->mount.host_dir.empty()) host->below_mount = host->path;
  return kErrorSuccess;
}

}  // namespace

// *host is reset first because ResolveParsed appends to below_mount; a reused HostPath would
// otherwise keep names from an earlier call.
Win32Error ResolveHostPath(std::wstring_view windows_path,
                           const PathRules& rules, const MountTable& table,
                           HostPath* host) {
  *host = HostPath();
  Win32Error error = ParseWindowsPath(windows_path, rules, &host->parsed);
  if (error != kErrorSuccess) return error;
  return ResolveParsed([&]() -> const MountTable& { return table; }, host);
}

Win32Error ResolveHostPath(std::wstring_view windows_path,
                           const PathRules& rules, HostPath* host,
                           AttachedMounts* attached) {
  *host = HostPath();
  Win32Error error = ParseWindowsPath(windows_path, rules, &host->parsed);
  if (error != kErrorSuccess) return error;
  // The table lives in this frame, so the reference the lambda returns stays valid for the whole
  // of ResolveParsed.
  MountTable table;
  return ResolveParsed(
      [&]() -> const MountTable& {
        table = CurrentMountTable(attached);
        return table;
      },
      host);
}

std::optional<std::string> HostPathFor(std::wstring_view windows_path,
                                       AttachedMounts* attached) {
  HostPath host;
  // Default PathRules are used, and every error, of parsing or of resolving, becomes nullopt.
  if (ResolveHostPath(windows_path, PathRules{}, &host, attached) !=
      kErrorSuccess) {
    return std::nullopt;
  }
  return host.path;
}

std::optional<std::wstring> WindowsPathFor(std::string_view host_path,
                                           AttachedMounts* attached) {
  return WindowsPathFor(host_path, CurrentMountTable(attached));
}

std::optional<std::wstring> WindowsPathFor(std::string_view host_path,
                                           const MountTable& table,
                                           const ResolvedMount** named_by) {
  if (named_by != nullptr) *named_by = nullptr;
  if (host_path.empty() || host_path[0] != '/') return std::nullopt;
  // Split into names, applying "." and ".." as the host would lexically.
  std::vector<std::string> names;
  size_t start = 0;
  // i runs up to size() inclusive so that the last name is closed at the end; "//a/./b/" gives
  // ["a", "b"], and a ".." at the top is dropped, so "/../etc" gives ["etc"].
  for (size_t i = 0; i <= host_path.size(); ++i) {
    if (i == host_path.size() || host_path[i] == '/') {
      std::string_view name = host_path.substr(start, i - start);
      start = i + 1;
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        if (!names.empty()) names.pop_back();
        continue;
      }
      names.emplace_back(name);
    }
  }
  // Counts the names of a host folder: "/srv/e" gives 2, and "/media/music/" also gives 2 because
  // a trailing slash is not counted.
  auto depth_of = [](const std::string& dir) {
    size_t depth = 0;
    for (size_t i = 0; i < dir.size(); ++i) {
      if (dir[i] == '/' && i + 1 < dir.size()) ++depth;
    }
    return dir == "/" ? 0 : depth;
  };
  const ResolvedMount* best = nullptr;
  size_t best_depth = 0;
  for (const ResolvedMount& mount : table) {
    if (!IsReady(mount.entry)) continue;
    const std::string& dir = mount.entry.host_dir;
    size_t depth = depth_of(dir);
    // A mount deeper than the path cannot hold it.
    if (depth > names.size()) continue;
    // Compare the mount's folder name by name.
    bool match = true;
    // Compares whole names, so /srv/e does not hold /srv/eve: "e" is not equal to "eve".
    size_t at = 1;
    for (size_t k = 0; k < depth && match; ++k) {
      size_t end = dir.find('/', at);
      if (end == std::string::npos) end = dir.size();
      match = dir.compare(at, end - at, names[k]) == 0;
      at = end + 1;
    }
    if (!match) continue;
    // The deepest matching host folder wins; ties fall through to the rules below.
    bool better = best == nullptr || depth > best_depth;
    if (!better && depth == best_depth) {
      // Same folder under two prefixes: prefer a drive, then the shorter
      // prefix, then the first letter.
      const WindowsPath& a = mount.prefix;
      const WindowsPath& b = best->prefix;
      if (a.root != b.root) {
        better = a.root == PathRoot::kDrive;
      } else if (a.components.size() != b.components.size()) {
        better = a.components.size() < b.components.size();
      } else {
        // Compares the prefixes as stored in the entries, so of two equal-length drive prefixes
        // the smaller string wins.
        better = mount.entry.prefix < best->entry.prefix;
      }
    }
    if (better) {
      best = &mount;
      best_depth = depth;
    }
  }
  if (best == nullptr) return std::nullopt;
  if (named_by != nullptr) *named_by = best;
  // The winner's prefix is kept and only the names below its host folder are appended.
  WindowsPath path = best->prefix;
  for (size_t k = best_depth; k < names.size(); ++k) {
    path.components.push_back(WideNameFromHost(names[k]));
  }
  std::wstring text = path.ToString();
  // Over the length limit the "\\?\" form is used; for UNC the leading "\\" of "\\server\share" is
  // dropped to make "\\?\UNC\server\share".
  if (Utf16Length(text) >= kMaxPath) {
    if (path.root == PathRoot::kDrive) return L"\\\\?\\" + text;
    return L"\\\\?\\UNC\\" + text.substr(2);
  }
  return text;
}

}  // namespace korvex::posix
