#include "fileops/delete_tree.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/win32_error.h"

namespace korvex {

namespace {

bool IsDotEntry(const std::wstring& name) {
  return name == L"." || name == L"..";
}

bool IsFolderLink(uint32_t attributes) {
  return (attributes & kFileAttributeReparsePoint) != 0;
}

bool IsFolder(uint32_t attributes) {
  return (attributes & kFileAttributeDirectory) != 0;
}

Win32Error RemoveFolder(FileSystem& files, std::wstring_view path) {
  return WithLongPathRetry(path, [&](const std::wstring& text) {
    return files.RemoveDirectory(text);
  });
}

Win32Error RemoveFile(FileSystem& files, std::wstring_view path) {
  return WithLongPathRetry(
      path, [&](const std::wstring& text) { return files.DeleteFile(text); });
}

// One folder of the walk: the length of its path in the shared path text
// and the sub-folders still to visit.
struct Level {
  size_t path_length = 0;
  std::vector<std::wstring> folders;
  size_t next = 0;
};

// Lists `path`, deletes its files and links at once and keeps its real
// sub-folders for later. The enumeration is closed before anything is
// deleted, so a deep tree holds no more than one open search. Failures need
// no record here: whatever stays makes the removal of its folder fail.
Level OpenLevel(FileSystem& files, const std::wstring& path) {
  Level level;
  level.path_length = path.size();

  std::vector<FindData> entries;
  FindData entry;
  std::unique_ptr<FindHandle> search;
  if (FindFirstLong(files, path, &entry, &search) == kErrorSuccess) {
    do {
      if (!IsDotEntry(entry.name)) entries.push_back(entry);
    } while (search->FindNext(&entry) == kErrorSuccess);
    search.reset();
  }

  for (const FindData& found : entries) {
    std::wstring child = JoinPath(path, found.name);
    if (IsFolderLink(found.attributes)) {
      if (IsFolder(found.attributes)) {
        RemoveFolder(files, child);
      } else {
        RemoveFile(files, child);
      }
    } else if (IsFolder(found.attributes)) {
      level.folders.push_back(found.name);
    } else {
      RemoveFile(files, child);
    }
  }
  return level;
}

}  // namespace

bool DeleteTree(FileSystem& files, std::wstring_view folder) {
  std::wstring path(folder);
  FindData info;
  if (!ExistsLong(files, path, &info) || !IsFolder(info.attributes)) {
    return false;
  }
  if (IsFolderLink(info.attributes)) {
    return RemoveFolder(files, path) == kErrorSuccess;
  }

  // Depth first without recursion: one path text that grows and shrinks
  // with the walk, and one Level per folder on the way down.
  std::vector<Level> stack;
  stack.push_back(OpenLevel(files, path));
  while (true) {
    Level& top = stack.back();
    path.resize(top.path_length);
    if (top.next < top.folders.size()) {
      path = JoinPath(path, top.folders[top.next++]);
      Level child = OpenLevel(files, path);
      stack.push_back(std::move(child));
      continue;
    }
    bool gone = RemoveFolder(files, path) == kErrorSuccess;
    stack.pop_back();
    if (stack.empty()) return gone;
  }
}

}  // namespace korvex
