/*
 * String rules for drive and UNC paths: form tests, joining, share roots, containment and the
 * ordinary-path syntax check; nothing here touches the file system. IsSoundPath carries both
 * syntax checks, which differ only in the upper length limit.
 */
#include "fileops/path_text.h"

#include <cstddef>

#include "fileops/long_path.h"
#include "platform/text.h"

namespace korvex {

namespace {

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool HasForbiddenCharacter(std::wstring_view text) {
  // '*' and '\' are absent from the set, so they pass; ':' is present, which is why the check
  // starts after the drive's colon.
  return text.find_first_of(L"/:?\"<>|") != std::wstring_view::npos;
}

// The drive or UNC form of an ordinary path with no character a path may
// not hold; `limit_length` adds the length rules of the ordinary form.
bool IsSoundPath(std::wstring_view path, bool limit_length) {
  // The length counts UTF-16 units, so a character outside the BMP counts twice: "C:\" plus 255 x
  // plus U+1F600 is 260.
  size_t length = Utf16Length(path);
  bool shaped;
  if (IsDriveForm(path) && IsAsciiLetter(path[0])) {
    // With limit_length false a drive path of any length passes here; with it, "C:\" plus 258 x is
    // 261 units and fails.
    shaped = !limit_length || (length >= 2 && length <= kMaxPathLength);
  } else if (IsUncForm(path)) {
    // The 13-unit minimum holds even without the limit: "\\srv\share\a" has 13 and passes,
    // "\\srv\shar\a" has 12 and fails.
    shaped = length >= 13 && (!limit_length || length <= kMaxPathLength);
  } else {
    return false;
  }
  // substr(2) skips the drive's colon or the UNC's two backslashes; the long form "\\?\C:\a" fails
  // here on its '?'.
  return shaped && !HasForbiddenCharacter(path.substr(2));
}

std::wstring_view WithoutFinalBackslashes(std::wstring_view path) {
  while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  return path;
}

// The length of the drive ("C:") or UNC share ("\\server\share") part;
// 0 for any other text.
size_t VolumePartLength(std::wstring_view path) {
  if (IsDriveForm(path)) return 2;
  std::wstring share;
  // The appended backslash lets a bare share root such as "\\srv\share" be found, since
  // UncShareRoot needs a backslash after the share name.
  if (UncShareRoot(std::wstring(path) + L"\\", &share)) return share.size();
  return 0;
}

}  // namespace

bool IsDriveForm(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':';
}

bool IsUncForm(std::wstring_view path) {
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  // "C:" becomes "C:\x" and "" becomes "\x"; a folder already ending in a backslash gets none
  // added.
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  path.append(name);
  return path;
}

bool UncShareRoot(std::wstring_view path, std::wstring* root) {
  root->clear();
  if (!IsUncForm(path)) return false;
  size_t after_server = path.find(L'\\', 2);
  if (after_server == std::wstring_view::npos) return false;
  size_t after_share = path.find(L'\\', after_server + 1);
  if (after_share == std::wstring_view::npos) return false;
  *root = path.substr(0, after_share);
  return true;
}

bool IsSameOrBelow(std::wstring_view path, std::wstring_view root) {
  root = WithoutFinalBackslashes(root);
  path = WithoutFinalBackslashes(path);
  // Final backslashes are stripped first, so "C:\" becomes "C:" and holds every path of that
  // drive; an empty root holds nothing.
  if (root.empty() || path.size() < root.size()) return false;
  // Whole components: "E:\B\PC10" against "E:\B\PC1" has '0' where a backslash must stand, so it
  // is not below.
  if (path.size() > root.size() && path[root.size()] != L'\\') return false;
  // Only the volume part compares ignoring case; a root of neither form gives 0, so a
  // serial-number root such as "SER1\B\PC1" compares exactly.
  const size_t volume = VolumePartLength(root);
  return EqualsIgnoringCase(path.substr(0, volume), root.substr(0, volume)) &&
         path.substr(volume, root.size() - volume) == root.substr(volume);
}

int CountBackslashes(std::wstring_view text, int limit) {
  int count = 0;
  // The count test ends the scan once the limit is reached, so a limit of 0 reads nothing.
  for (size_t i = 0; i < text.size() && count < limit; ++i) {
    if (text[i] == L'\\') ++count;
  }
  return count;
}

bool IsValidPath(std::wstring_view path) {
  return IsSoundPath(path, /*limit_length=*/true);
}

bool IsValidPathOfAnyLength(std::wstring_view path) {
  return IsSoundPath(path, /*limit_length=*/false);
}

}  // namespace korvex
