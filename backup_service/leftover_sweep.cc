#include "backup_service/leftover_sweep.h"

#include <memory>
#include <string>
#include <vector>

#include "backup_service/history_levels.h"
#include "backup_service/level_folders.h"
#include "fileops/path_text.h"

namespace korvex {
namespace {

// The plain names of a backslash-separated path; false for an empty
// component (but a final backslash), "." or "..".
bool SplitNames(std::wstring_view path, std::vector<std::wstring_view>* names) {
  names->clear();
  while (!path.empty()) {
    const size_t end = path.find(L'\\');
    const std::wstring_view name = path.substr(0, end);
    if (name.empty() || name == L"." || name == L"..") return false;
    names->push_back(name);
    if (end == std::wstring_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return true;
}

// The volume part of a root ("E:" or "\\server\share") and the names
// below it; false for any other form, a long form included.
bool SplitRoot(std::wstring_view root, std::wstring* volume,
               std::vector<std::wstring_view>* names) {
  if (!IsValidPathOfAnyLength(root)) return false;
  size_t length = 0;
  if (IsDriveForm(root)) {
    length = 2;
  } else if (UncShareRoot(std::wstring(root) + L"\\", volume)) {
    if (volume->find(L'?') != std::wstring::npos || volume->find(L'.') == 2) {
      return false;  // "\\?\..." and "\\.\..." name no share
    }
    length = volume->size();
  } else {
    return false;
  }
  *volume = std::wstring(root.substr(0, length));
  std::wstring_view rest = root.substr(length);
  if (!rest.starts_with(L'\\')) return false;
  rest.remove_prefix(1);
  if (rest.ends_with(L'\\')) rest.remove_suffix(1);
  return SplitNames(rest, names) && !names->empty();
}

// Removes one leftover by its entry: a read-only one is ours to remove all
// the same.
bool RemoveLeftover(Folder& folder, const FindData& entry) {
  Win32Error error = folder.DeleteFile(entry.name);
  if (error == kErrorAccessDenied &&
      (entry.attributes & kFileAttributeReadOnly) != 0 &&
      folder.SetAttributes(entry.name,
                           entry.attributes & ~kFileAttributeReadOnly) ==
          kErrorSuccess) {
    error = folder.DeleteFile(entry.name);
  }
  return error == kErrorSuccess;
}

}  // namespace

bool IsLeftoverName(std::wstring_view name) {
  return IsTemporaryCopyName(name) || name.starts_with(kDroppedVersionPrefix);
}

SweepOutcome SweepLeftovers(FileSystem& files, const PendingFolder& line,
                            const BackupRootCheck& is_backup_root,
                            int* removed) {
  if (removed != nullptr) *removed = 0;
  std::wstring volume;
  std::vector<std::wstring_view> root_names;
  std::vector<std::wstring_view> folder_names;
  if (!SplitRoot(line.root, &volume, &root_names) ||
      !SplitNames(line.folder, &folder_names)) {
    return SweepOutcome::kRefused;
  }

  // A drive that is not attached now keeps its line for a later run.
  std::unique_ptr<Folder> at;
  if (files.OpenFolderWithoutLinks(volume + L"\\", &at) != kErrorSuccess) {
    return SweepOutcome::kLater;
  }
  if (!is_backup_root(line.root)) return SweepOutcome::kRefused;
  bool in_root = false;
  for (const std::vector<std::wstring_view>* names :
       {&root_names, &folder_names}) {
    for (std::wstring_view name : *names) {
      std::unique_ptr<Folder> next;
      const Win32Error error = at->OpenFolder(name, &next);
      // Nothing there: nothing left to sweep. A link or a file: no way on.
      if (IsNotFound(error)) return SweepOutcome::kDone;
      if (error != kErrorSuccess) return SweepOutcome::kRefused;
      at = std::move(next);
    }
    if (!in_root) {
      // Only a folder that a run made a backup root has a History folder.
      std::unique_ptr<Folder> history;
      if (at->OpenFolder(kHistoryFolderName, &history) != kErrorSuccess) {
        return SweepOutcome::kRefused;
      }
      in_root = true;
    }
  }

  FindData entry;
  std::unique_ptr<FindHandle> listing;
  const Win32Error error = at->List(&listing, &entry);
  if (IsNotFound(error)) return SweepOutcome::kDone;
  if (error != kErrorSuccess) return SweepOutcome::kRefused;
  std::vector<FindData> leftovers;
  do {
    if (IsLeftoverName(entry.name) &&
        (entry.attributes &
         (kFileAttributeDirectory | kFileAttributeReparsePoint |
          kFileAttributeDevice)) == 0) {
      leftovers.push_back(entry);
    }
  } while (listing->FindNext(&entry) == kErrorSuccess);
  listing.reset();
  int count = 0;
  for (const FindData& leftover : leftovers) {
    if (RemoveLeftover(*at, leftover)) ++count;
  }
  if (removed != nullptr) *removed = count;
  return SweepOutcome::kDone;
}

}  // namespace korvex
