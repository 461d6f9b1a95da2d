/*
 * Lookups by path that go through WithLongPathRetry, so a path too long for the ordinary form is
 * tried once more in its long form; each answers by its return value only.
 */
#include "fileops/path_lookup.h"

#include <cstdint>
#include <string>

#include "fileops/long_path.h"

namespace korvex {

Win32Error FindFirstLong(FileSystem& files, std::wstring_view folder,
                         FindData* first, std::unique_ptr<FindHandle>* handle) {
  std::wstring pattern(folder);
  // "C:\" gives "C:\*.*" and "C:\dir" gives "C:\dir\*.*"; the pattern, not the folder, is what
  // gets measured and converted.
  pattern += folder.ends_with(L'\\') ? L"*.*" : L"\\*.*";
  return WithLongPathRetry(pattern, [&](const std::wstring& path) {
    return files.FindFirst(path, first, handle);
  });
}

bool ExistsLong(FileSystem& files, std::wstring_view path, FindData* data) {
  // An empty path has no long form either; it is refused before any call.
  if (path.empty()) return false;
  return WithLongPathRetry(path, [&](const std::wstring& text) {
           return files.GetFileInfo(text, data);
         }) == kErrorSuccess;
}

bool IsDirectoryLong(FileSystem& files, std::wstring_view path) {
  uint32_t attributes = kInvalidFileAttributes;
  Win32Error error = WithLongPathRetry(path, [&](const std::wstring& text) {
    return files.GetAttributes(text, &attributes);
  });
  // Any failure, not only not-found, lands here: "E:" passes for every error, while "E:\" or "E:x"
  // give false.
  if (error != kErrorSuccess) return path.size() == 2 && path[1] == L':';
  return (attributes & kFileAttributeDirectory) != 0;
}

}  // namespace korvex
