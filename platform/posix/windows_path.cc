/*
 * Parses Windows path text into a WindowsPath, turns it back into text, and matches names against
 * Windows wildcard patterns. ParseWindowsPath clears the result, checks embedded nulls and length,
 * picks the root form (long prefix, UNC, drive, host root or relative), then hands the rest to
 * SplitComponents, which checks each name and resolves "." and "..". ToString rebuilds text from
 * RootText and the components.
 */
#include "platform/posix/windows_path.h"

#include "platform/text.h"

namespace korvex::posix {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t UpperLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Characters that no Windows name holds; '*' and '?' only in patterns.
bool IsForbiddenInName(wchar_t c, bool wildcards) {
  // Control characters 0 to 31 are refused in any name.
  if (c >= 0 && c < 32) return true;
  switch (c) {
    case L'"':
    case L':':
    case L'<':
    case L'>':
    case L'|':
      return true;
    case L'*':
    case L'?':
      return !wildcards;
    default:
      return false;
  }
}

// Splits `rest` into components and applies "." and "..".
Win32Error SplitComponents(std::wstring_view rest, bool relative,
                           const PathRules& rules, WindowsPath* path) {
  // Cutting on both separators and skipping empty pieces means doubled or trailing separators add
  // no component: "a\\b\" gives a and b.
  std::vector<std::wstring_view> raw;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      if (i > start) raw.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    std::wstring_view name = raw[i];
    bool last = i + 1 == raw.size();
    for (wchar_t c : name) {
      // Wildcards pass only in the last name and only when the rules allow them.
      if (IsForbiddenInName(c, rules.wildcards_in_last && last)) {
        return kErrorInvalidName;
      }
    }
    if (name == L".") continue;
    if (name == L"..") {
      // ".." removes the previous real name; with none, an absolute path drops it ("C:\..\a" gives
      // C:\a) while a relative path keeps it, so "..\..\a" keeps both.
      if (!path->components.empty() && path->components.back() != L"..") {
        path->components.pop_back();
      } else if (relative) {
        path->components.emplace_back(name);
      }
      continue;
    }
    path->components.emplace_back(name);
  }
  return kErrorSuccess;
}

// "server\share\rest" after the leading separators of a UNC form.
Win32Error ParseUnc(std::wstring_view text, const PathRules& rules,
                    WindowsPath* path) {
  size_t i = 0;
  auto next_name = [&](std::wstring* out) {
    size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    *out = std::wstring(text.substr(start, i - start));
    if (i < text.size()) ++i;
  };
  next_name(&path->server);
  next_name(&path->share);
  // "\\server" alone, or "\\\share", leaves an empty name and is not a network path.
  if (path->server.empty() || path->share.empty()) return kErrorBadNetPath;
  for (const std::wstring* name : {&path->server, &path->share}) {
    if (*name == L"." || *name == L"..") return kErrorBadNetPath;
    for (wchar_t c : *name) {
      if (IsForbiddenInName(c, false)) return kErrorInvalidName;
    }
  }
  path->root = PathRoot::kUnc;
  return SplitComponents(text.substr(i), false, rules, path);
}

}  // namespace

std::wstring WindowsPath::RootText() const {
  switch (root) {
    case PathRoot::kDrive:
      return std::wstring{drive, L':'};
    case PathRoot::kUnc:
      return L"\\\\" + server + L"\\" + share;
    default:
      return L"";
  }
}

std::wstring WindowsPath::ToString() const {
  std::wstring text = RootText();
  for (size_t i = 0; i < components.size(); ++i) {
    // A separator goes before every component except the first of a relative path.
    if (i > 0 || root != PathRoot::kRelative) text += L'\\';
    text += components[i];
  }
  // A drive or host root alone keeps its separator, as "C:\" or "\"; a bare UNC root stays
  // "\\server\share".
  if (components.empty() && root != PathRoot::kUnc &&
      root != PathRoot::kRelative) {
    text += L'\\';
  }
  return text;
}

Win32Error ParseWindowsPath(std::wstring_view text, const PathRules& rules,
                            WindowsPath* path) {
  *path = WindowsPath();
  if (text.empty()) return kErrorPathNotFound;
  for (wchar_t c : text) {
    if (c == L'\0') return kErrorInvalidName;
  }
  bool long_form = text.size() >= 4 && IsSeparator(text[0]) &&
                   IsSeparator(text[1]) && text[2] == L'?' &&
                   IsSeparator(text[3]);
  size_t length = Utf16Length(text);
  // Length is the Utf16Length of the whole text; a normal path must stay below kMaxPath, while a
  // long-form one may reach kMaxLongPath.
  if (long_form ? length > kMaxLongPath : length >= kMaxPath) {
    return kErrorFilenameExcedRange;
  }
  if (long_form) {
    path->long_form = true;
    std::wstring_view rest = text.substr(4);
    if (rest.size() >= 4 && StartsWithIgnoringCase(rest, L"UNC") &&
        IsSeparator(rest[3])) {
      Win32Error error = ParseUnc(rest.substr(4), rules, path);
      path->long_form = true;
      return error;
    }
    // After the long prefix, only a drive letter and colon followed by a separator or nothing is
    // accepted; anything else is an invalid name.
    if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == L':' &&
        (rest.size() == 2 || IsSeparator(rest[2]))) {
      path->root = PathRoot::kDrive;
      path->drive = UpperLetter(rest[0]);
      return SplitComponents(rest.substr(2), false, rules, path);
    }
    return kErrorInvalidName;
  }
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    if (text.size() >= 3 && (text[2] == L'.' || text[2] == L'?') &&
        (text.size() == 3 || IsSeparator(text[3]))) {
      return kErrorInvalidName;  // device names are not files
    }
    return ParseUnc(text.substr(2), rules, path);
  }
  // "C:a" is taken from the drive root like "C:\a", and ".." cannot climb above it.
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == L':') {
    path->root = PathRoot::kDrive;
    path->drive = UpperLetter(text[0]);
    return SplitComponents(text.substr(2), false, rules, path);
  }
  // A single leading separator roots the path on the host; the whole text goes on, since the empty
  // first piece is skipped.
  if (IsSeparator(text[0])) {
    path->root = PathRoot::kHostRoot;
    return SplitComponents(text, false, rules, path);
  }
  path->root = PathRoot::kRelative;
  return SplitComponents(text, true, rules, path);
}

// A single entry name: not empty, not "." or "..", with no separator or forbidden character,
// wildcards included.
bool IsEntryName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (IsSeparator(c) || IsForbiddenInName(c, false)) return false;
  }
  return true;
}

bool HasWildcards(std::wstring_view name) {
  return name.find_first_of(L"*?") != std::wstring_view::npos;
}

namespace {

// Plain glob: '*' any run, '?' exactly one character.
bool Glob(std::wstring_view pattern, std::wstring_view name) {
  size_t p = 0, n = 0;
  size_t star = std::wstring_view::npos, resume = 0;
  // On a mismatch after a '*', matching restarts one character later in the name, with the star
  // taking that character; with no star seen, a mismatch fails. Characters compare exactly, so
  // case matters.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::wstring_view pattern, std::wstring_view name) {
  // Both catch-all patterns match every name, including names without a dot.
  if (pattern == L"*" || pattern == L"*.*") return true;
  if (Glob(pattern, name)) return true;
  bool has_dot = name.find(L'.') != std::wstring_view::npos;
  // "x.*" also finds "x"; "x." finds "x" (a name without extension).
  if (pattern.size() >= 2 && pattern.ends_with(L".*") && !has_dot &&
      Glob(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  if (pattern.size() >= 2 && pattern.back() == L'.' && !has_dot &&
      Glob(pattern.substr(0, pattern.size() - 1), name)) {
    return true;
  }
  return false;
}

}  // namespace korvex::posix
