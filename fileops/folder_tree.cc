#include "fileops/folder_tree.h"

#include <cstddef>
#include <string>
#include <vector>

#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace korvex {

namespace {

// Length of the part of a path that no folder creation can make: the drive
// ("C:"), the share ("\\server\share"), either in its long form, or 0.
size_t RootLength(std::wstring_view path) {
  size_t start = 0;
  if (path.starts_with(kLongUncPathPrefix)) {
    start = kLongUncPathPrefix.size();
  } else if (path.starts_with(kLongPathPrefix)) {
    return path.size() >= kLongPathPrefix.size() + 2
               ? kLongPathPrefix.size() + 2
               : 0;
  } else if (IsDriveForm(path)) {
    return 2;
  } else if (IsUncForm(path)) {
    start = 2;
  } else {
    return 0;
  }
  size_t after_server = path.find(L'\\', start);
  if (after_server == std::wstring_view::npos) return path.size();
  size_t after_share = path.find(L'\\', after_server + 1);
  return after_share == std::wstring_view::npos ? path.size() : after_share;
}

}  // namespace

bool CreateFolderLong(FileSystem& files, std::wstring_view folder) {
  std::wstring path(folder);
  if (Utf16Length(path) < kMaxPathLength) {
    Win32Error error = files.CreateDirectory(path);
    if (error == kErrorSuccess) return true;
    if (error != kErrorFilenameExcedRange) {
      return CreateParents(files, path) &&
             files.CreateDirectory(path) == kErrorSuccess;
    }
  }
  std::wstring long_path = ToLongPath(path);
  if (long_path.empty()) return false;
  if (files.CreateDirectory(long_path) == kErrorSuccess) return true;
  return CreateParents(files, long_path) &&
         files.CreateDirectory(long_path) == kErrorSuccess;
}

bool CreateParents(FileSystem& files, std::wstring_view folder) {
  // Climb until a parent can be created, remembering the ones that could
  // not; then create those again, from the top down. A loop rather than
  // recursion: a long path may have thousands of components.
  std::vector<size_t> pending;  // lengths of the parents still to create
  const size_t root = RootLength(folder);
  size_t end = folder.rfind(L'\\');
  while (true) {
    if (end == std::wstring_view::npos || end <= root) return false;
    if (files.CreateDirectory(std::wstring(folder.substr(0, end))) ==
        kErrorSuccess) {
      break;
    }
    pending.push_back(end);
    end = folder.rfind(L'\\', end - 1);
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (files.CreateDirectory(std::wstring(folder.substr(0, *it))) !=
        kErrorSuccess) {
      return false;
    }
  }
  return true;
}

bool EnsureParentFolder(FileSystem& files, std::wstring_view file_path) {
  size_t end = file_path.rfind(L'\\');
  if (end == std::wstring_view::npos) return false;
  std::wstring_view folder = file_path.substr(0, end);
  if (!IsDirectoryLong(files, folder) && !CreateFolderLong(files, folder)) {
    return false;
  }
  return IsValidPathOfAnyLength(folder);
}

}  // namespace korvex
