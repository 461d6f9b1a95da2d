// Reading a Windows-style path: its root (drive letter, UNC share, the
// host's root or none) and its components, with the namespace's rules.
#ifndef KORVEX_PLATFORM_POSIX_WINDOWS_PATH_H_
#define KORVEX_PLATFORM_POSIX_WINDOWS_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex::posix {

// Ordinary paths must be shorter than this (in UTF-16 units); the "\\?\"
// forms may reach kMaxLongPath.
inline constexpr size_t kMaxPath = 260;
inline constexpr size_t kMaxLongPath = 32767;

enum class PathRoot {
  kDrive,     // "C:\..." (a drive-relative "C:x" counts as "C:\x")
  kUnc,       // "\\server\share\..."
  kHostRoot,  // "\x": the host's own root, so "/home/ann" works as a path
  kRelative,  // "x\y": the process's current folder
};

struct WindowsPath {
  PathRoot root = PathRoot::kRelative;
  bool long_form = false;  // given as "\\?\..." or "\\?\UNC\..."
  wchar_t drive = 0;       // upper case, for kDrive
  std::wstring server;     // for kUnc
  std::wstring share;      // for kUnc
  // "." dropped and ".." applied (never above the root); empty components
  // from doubled separators dropped.
  std::vector<std::wstring> components;

  // "C:", "\\server\share", "" (host root) or "" (relative).
  std::wstring RootText() const;
  // The ordinary text form: "C:\a\b", "\\server\share\a", "\a", "a\b";
  // a bare root gets its backslash ("C:\").
  std::wstring ToString() const;
};

struct PathRules {
  // '*' and '?' are allowed in the last component (find patterns).
  bool wildcards_in_last = false;
};

// kErrorFilenameExcedRange for an ordinary path of 260 units or more (or a
// long form over 32767), kErrorInvalidName for characters that a Windows
// name cannot hold, a malformed "\\?\" form or an empty path,
// kErrorBadNetPath for a UNC path without server or share.
Win32Error ParseWindowsPath(std::wstring_view text, const PathRules& rules,
                            WindowsPath* path);

// True for one component as a folder handle takes it: not empty, not "."
// or "..", and no separator or character that a Windows name cannot hold
// (wildcards included).
bool IsEntryName(std::wstring_view name);

// True when `name` holds '*' or '?'.
bool HasWildcards(std::wstring_view name);

// Windows' matching of a find pattern against one name: '*' any run, '?'
// one character; "*" and "*.*" match every name, "x.*" also matches "x"
// and "x." matches a name "x" without extension. Case is compared exactly.
bool MatchesPattern(std::wstring_view pattern, std::wstring_view name);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_WINDOWS_PATH_H_
