// The long form of a Windows-style path ("\\?\C:\..." and
// "\\?\UNC\server\share\...") and the retry in that form of an operation
// that failed because the ordinary form is too long.
#ifndef KORVEX_FILEOPS_LONG_PATH_H_
#define KORVEX_FILEOPS_LONG_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

// An ordinary path this long or longer fails with 206
// (kErrorFilenameExcedRange); its long form works.
inline constexpr size_t kMaxPathLength = 260;

inline constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
inline constexpr std::wstring_view kLongUncPathPrefix = L"\\\\?\\UNC\\";

// The long form of a path: "\\?\" + "C:\..." for a drive path,
// "\\?\UNC\server\share\..." for "\\server\share\...". A path already in a
// long form is returned as it is; any other path (relative, "\x") gives
// the empty text, which makes a retry fail.
std::wstring ToLongPath(std::wstring_view path);

// The long form of a path where it has one, else the path as given.
std::wstring LongOrSame(const std::wstring& path);

// Runs `operation` (taking a const std::wstring& path, returning a
// Win32Error) on the path, and once more on its long form when the ordinary
// form is too long. Returns the last result.
template <typename Operation>
Win32Error WithLongPathRetry(std::wstring_view path, Operation&& operation) {
  Win32Error error = operation(std::wstring(path));
  if (error != kErrorFilenameExcedRange) return error;
  std::wstring long_path = ToLongPath(path);
  if (long_path.empty() || long_path == path) return error;
  return operation(long_path);
}

}  // namespace korvex

#endif  // KORVEX_FILEOPS_LONG_PATH_H_
