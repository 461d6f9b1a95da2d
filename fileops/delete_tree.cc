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

// One open folder of DeleteTreeIn's walk and its sub-folders still to visit.
struct HeldLevel {
  FindData entry;  // as the folder above listed it
  std::unique_ptr<Folder> folder;
  std::vector<FindData> folders;
  size_t next = 0;
};

// Runs `remove` on the entry `found` of `folder`; with `read_only_too`, a
// read-only entry that it refuses is tried again with the attribute
// cleared, and keeps the attribute when that fails too.
template <typename Remove>
Win32Error RemoveEntry(Folder& folder, const FindData& found,
                       bool read_only_too, Remove&& remove) {
  Win32Error error = remove();
  if (error != kErrorAccessDenied || !read_only_too ||
      (found.attributes & kFileAttributeReadOnly) == 0) {
    return error;
  }
  if (folder.SetAttributes(found.name,
                           found.attributes & ~kFileAttributeReadOnly) !=
      kErrorSuccess) {
    return error;
  }
  error = remove();
  if (error != kErrorSuccess)
    folder.SetAttributes(found.name, found.attributes);
  return error;
}

// Deletes the entry `found` of `folder` when it is a file or a link.
// True when it was one of those (whatever the delete gave).
bool DeleteLeaf(Folder& folder, const FindData& found, bool read_only_too) {
  if (IsFolderLink(found.attributes)) {
    if (IsFolder(found.attributes)) {
      folder.RemoveFolder(found.name);
    } else {
      folder.DeleteFile(found.name);
    }
    return true;
  }
  if (IsFolder(found.attributes)) return false;
  RemoveEntry(folder, found, read_only_too,
              [&] { return folder.DeleteFile(found.name); });
  return true;
}

// Lists the open folder, deletes its files and links and keeps its real
// sub-folders for later. The listing ends before anything is deleted.
void EmptyLevel(HeldLevel* level, bool read_only_too) {
  std::vector<FindData> entries;
  FindData entry;
  std::unique_ptr<FindHandle> search;
  if (level->folder->List(&search, &entry) == kErrorSuccess) {
    do {
      if (!IsDotEntry(entry.name)) entries.push_back(entry);
    } while (search->FindNext(&entry) == kErrorSuccess);
    search.reset();
  }
  for (const FindData& found : entries) {
    if (!DeleteLeaf(*level->folder, found, read_only_too)) {
      level->folders.push_back(found);
    }
  }
}

}  // namespace

bool DeleteTreeIn(Folder& parent, std::wstring_view name,
                  const DeleteTreeOptions& options) {
  const bool read_only_too = options.read_only_too;
  FindData info;
  if (parent.EntryInfo(name, &info) != kErrorSuccess) return false;
  info.name = std::wstring(name);
  if (DeleteLeaf(parent, info, read_only_too)) {
    return parent.EntryInfo(name, &info) != kErrorSuccess;
  }

  // Depth first without recursion; each level holds its folder open, so
  // that the way back up never resolves a name again.
  std::vector<HeldLevel> stack;
  HeldLevel top;
  top.entry = info;
  // A folder that became a link after the look is refused here.
  if (parent.OpenFolder(name, &top.folder) != kErrorSuccess) return false;
  EmptyLevel(&top, read_only_too);
  stack.push_back(std::move(top));
  while (true) {
    HeldLevel& current = stack.back();
    if (current.next < current.folders.size()) {
      HeldLevel child;
      child.entry = current.folders[current.next++];
      // What cannot be opened stays, and so does the folder above it.
      if (current.folder->OpenFolder(child.entry.name, &child.folder) !=
          kErrorSuccess) {
        continue;
      }
      EmptyLevel(&child, read_only_too);
      stack.push_back(std::move(child));
      continue;
    }
    const FindData done = std::move(current.entry);
    stack.pop_back();
    Folder& above = stack.empty() ? parent : *stack.back().folder;
    const bool gone = RemoveEntry(above, done, read_only_too, [&] {
                        return above.RemoveFolder(done.name);
                      }) == kErrorSuccess;
    if (stack.empty()) return gone;
  }
}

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
