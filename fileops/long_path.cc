/*
 * Builds the long form of drive and UNC paths that WithLongPathRetry retries with; LongOrSame
 * keeps the given path where no long form exists.
 */
#include "fileops/long_path.h"

#include "fileops/path_text.h"

namespace korvex {

std::wstring ToLongPath(std::wstring_view path) {
  // Tested before IsUncForm, since "\\?\C:\a" also starts with two backslashes and would otherwise
  // turn into "\\?\UNC\?\C:\a".
  if (path.starts_with(kLongPathPrefix)) return std::wstring(path);
  if (IsDriveForm(path)) {
    return std::wstring(kLongPathPrefix) + std::wstring(path);
  }
  if (IsUncForm(path)) {
    return std::wstring(kLongUncPathPrefix) + std::wstring(path.substr(2));
  }
  return L"";
}

std::wstring LongOrSame(const std::wstring& path) {
  std::wstring long_path = ToLongPath(path);
  return long_path.empty() ? path : long_path;
}

}  // namespace korvex
