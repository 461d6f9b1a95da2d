/*
 * Maps PC paths to drive paths and carries out every file change of the sync: it keeps the
 * accepted entries, finds the outermost entry for a PC path, and opens folders through Folder
 * handles. Drive folders are opened from the drive's root and PC folders from the entry's folder,
 * walking level by level below them. Deletes, renames and attribute changes go through OpenParent,
 * which yields the holding folder and the last name. Missing levels are made by MakeLevels, each
 * like the one above it, and copies are handed to a CopyGroup of one. UseEntries must run before
 * any PC-side call, since EntryOf finds nothing while no entry is accepted.
 */
#include "sync/sync_engine.h"

#include <algorithm>
#include <utility>

#include "fileops/delete_tree.h"
#include "fileops/long_path.h"
#include "sync/col_status_file.h"
#include "sync/copy_group.h"
#include "sync/skip_code.h"

namespace korvex {

namespace {

// The names of a relative folder path ("a\b" or "\a\b"); empty names
// (doubled or final separators) are passed over.
std::vector<std::wstring_view> NamesOf(std::wstring_view relative) {
  std::vector<std::wstring_view> names;
  size_t start = 0;
  // Only backslashes split. In "\a\b" the leading separator gives an empty name that is dropped,
  // leaving {"a", "b"}; an empty or all-separator text gives no names at all.
  while (start < relative.size()) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring_view::npos) end = relative.size();
    if (end > start) names.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The text of `path` after `folder` (which it lies in), without the
// separator that follows the folder.
std::wstring_view Below(std::wstring_view path, std::wstring_view folder) {
  // Only the folder's length is used, so the caller must pass a path that starts with it. std::min
  // turns a folder longer than the path into an empty rest instead of an out-of-range substr.
  // Below("E:\KorSync\Data\x", "E:\KorSync") is "Data\x".
  std::wstring_view rest = path.substr(std::min(folder.size(), path.size()));
  while (rest.starts_with(L'\\')) rest.remove_prefix(1);
  return rest;
}

// Opens `relative` below `base`; the base itself for an empty text.
Win32Error OpenBelow(std::unique_ptr<Folder> base, std::wstring_view relative,
                     std::unique_ptr<Folder>* folder) {
  while (relative.ends_with(L'\\')) relative.remove_suffix(1);
  // Trailing separators are trimmed first, so "a\b\" opens "a\b". When nothing is left, the base
  // is handed over unchanged and no call is made.
  if (relative.empty()) {
    *folder = std::move(base);
    return kErrorSuccess;
  }
  return base->OpenPath(relative, folder);
}

// Walks `relative` down from `base` (which it takes), making each missing
// level like the one it is made in.
Win32Error MakeLevels(std::unique_ptr<Folder> base, std::wstring_view relative,
                      std::unique_ptr<Folder>* made) {
  std::unique_ptr<Folder> current = std::move(base);
  // Each name is opened from the level above, and only a not-found result leads to a create. Any
  // other error stops the walk, leaving the levels above it made. Each step replaces current, so
  // only the deepest handle stays open, and it is handed out only when made is not null.
  for (std::wstring_view name : NamesOf(relative)) {
    std::unique_ptr<Folder> next;
    Win32Error error = current->OpenFolder(name, &next);
    if (IsNotFound(error)) {
      error = current->CreateFolder(name, FolderCreation{.like = current.get()},
                                    &next);
      // Made by someone else meanwhile: take it as it is.
      if (error == kErrorAlreadyExists)
        error = current->OpenFolder(name, &next);
    }
    if (error != kErrorSuccess) return error;
    current = std::move(next);
  }
  if (made != nullptr) *made = std::move(current);
  return kErrorSuccess;
}

bool IsLink(const FindData& data) {
  return (data.attributes & kFileAttributeReparsePoint) != 0;
}

}  // namespace

Win32Error DeleteKeepingReadOnly(Folder& folder, std::wstring_view name,
                                 uint32_t attributes) {
  // A plain delete comes first. The attribute is touched only when that fails and the entry was
  // read-only, so a writable entry is never given read-only. If clearing the attribute fails, the
  // first delete's error is returned unchanged.
  Win32Error error = folder.DeleteFile(name);
  if (error == kErrorSuccess || (attributes & kFileAttributeReadOnly) == 0) {
    return error;
  }
  if (folder.SetAttributes(name, attributes & ~kFileAttributeReadOnly) !=
      kErrorSuccess) {
    return error;
  }
  error = folder.DeleteFile(name);
  // The retry failed too, so the original attributes, read-only included, go back, and the caller
  // sees the second error.
  if (error != kErrorSuccess) folder.SetAttributes(name, attributes);
  return error;
}

// The layout is kept inside paths_, and layout() reads it back from there.
SyncEngine::SyncEngine(FileSystem& files, SyncLayout layout,
                       const CopyCancelFlag* stop)
    : files_(files), paths_(std::move(layout)), stop_(stop) {}

std::vector<RefusedEntry> SyncEngine::UseEntries(
    const std::vector<std::wstring>& entries, const PathRules& rules) {
  // Each call replaces the accepted set instead of adding to it, so an entry left out of a later
  // list is no longer worked in.
  entries_.clear();
  std::vector<RefusedEntry> refused;
  for (const std::wstring& entry : entries) {
    EntryRefusal reason = CheckEntry(files_, paths_, rules, entry);
    if (reason == EntryRefusal::kNone) {
      std::wstring kept = entry;
      // "C:\Data\" and "C:\Data" are one folder.
      if (kept.size() > 3 && kept.back() == L'\\') kept.pop_back();
      entries_.push_back(std::move(kept));
    } else {
      refused.push_back({entry, reason});
    }
  }
  return refused;
}

const std::wstring* SyncEngine::EntryOf(std::wstring_view pc_path) const {
  // A path that fails IsPlainDrivePath gets no entry at all, and with no entries accepted every
  // path gets null.
  if (!IsPlainDrivePath(pc_path)) return nullptr;
  const std::wstring* outermost = nullptr;
  // Among the entries that hold the path, the shortest is the outermost. With "C:\Users\ann" and
  // "C:\Users\ann\Documents" both accepted, "C:\Users\ann\Documents\x" resolves to the first. Of
  // equal-length matches, the earlier one is kept.
  for (const std::wstring& entry : entries_) {
    if (AtOrBelow(pc_path, entry) &&
        (outermost == nullptr || entry.size() < outermost->size())) {
      outermost = &entry;
    }
  }
  return outermost;
}

bool SyncEngine::OnDrive(std::wstring_view path) const {
  return AtOrBelow(path, layout().drive_sync_folder, true);
}

bool SyncEngine::IsFolder(std::wstring_view path) {
  FindData info;
  // Any failure to read the path, a missing one included, makes it no folder.
  Win32Error error = WithLongPathRetry(path, [&](const std::wstring& p) {
    return files_.GetFileInfo(p, &info);
  });
  return error == kErrorSuccess && KindOf(info) == EntryKind::kFolder;
}

int SyncEngine::SkipCodeOfPath(std::wstring_view path) {
  FindData info;
  Win32Error error = WithLongPathRetry(path, [&](const std::wstring& p) {
    return files_.GetFileInfo(p, &info);
  });
  // Both separator kinds end the directory part. When the info cannot be read, the attributes
  // passed are 0, so a missing path is judged by its name alone.
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring_view name =
      slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  return SkipCode(name, error == kErrorSuccess ? info.attributes : 0);
}

bool SyncEngine::NoHiddenAncestor(std::wstring_view path, size_t start) {
  // The walk starts at the first backslash at or after start + 1. With start 4,
  // "C:\Data\hidden\sub\x.txt" looks at "C:\Data" and then at "C:\Data\hidden", which is hidden
  // and ends the walk with false. The last component has no backslash after it and is never read.
  for (size_t at = path.find(L'\\', start + 1); at != std::wstring_view::npos;
       at = path.find(L'\\', at + 1)) {
    FindData info;
    Win32Error error = WithLongPathRetry(
        path.substr(0, at),
        [&](const std::wstring& p) { return files_.GetFileInfo(p, &info); });
    if (IsNotFound(error)) {
      return true;  // the first level that is not there ends the look
    }
    if (error != kErrorSuccess) return false;
    // Nothing can lie below a level that is a file, so the look ends there with true.
    if ((info.attributes & kFileAttributeDirectory) == 0) return true;
    if (info.attributes & kFileAttributeHidden) return false;
  }
  return true;
}

bool SyncEngine::HasRoomFor(uint64_t size, std::wstring_view target) {
  // The nearest folder that exists tells the volume, since a mount point
  // may lie anywhere on the way.
  std::wstring folder(target);
  while (true) {
    // Each round drops the last component, and a separator at index 2 keeps the drive root with
    // its backslash. "E:\KorSync\New\Deeper\x.bin" tries "E:\KorSync\New\Deeper" and then
    // "E:\KorSync\New", both not found, and then "E:\KorSync".
    const size_t slash = folder.rfind(L'\\');
    // A target with no backslash names no folder to ask about.
    if (slash == std::wstring::npos) return false;
    folder.resize(slash == 2 ? 3 : slash);
    DiskSpace space;
    Win32Error error = WithLongPathRetry(folder, [&](const std::wstring& p) {
      return files_.GetDiskFreeSpace(p, &space);
    });
    // The whole size is compared: the bytes of a file the copy will replace are not added back.
    if (error == kErrorSuccess) return size <= space.free_bytes_available;
    // Only a not-found result moves on to the folder above; any other error counts as no room.
    if (error != kErrorPathNotFound && error != kErrorFileNotFound) {
      return false;
    }
    // At the root the resize leaves the text as it is, so without this check the loop would ask
    // the root again and again.
    if (folder.size() <= 3) return false;
  }
}

CopyResult SyncEngine::CopyToDrive(std::wstring_view pc_path) {
  // The single copy takes the same CopyGroup path as batched copies, and the first result of Run
  // is taken as this copy's.
  CopyGroup group(*this);
  group.Add(PlannedCopy::ToDrive(std::wstring(pc_path), 0));
  return group.Run().front();
}

CopyResult SyncEngine::CopyToPc(std::wstring_view drive_path,
                                std::wstring_view pc_path) {
  CopyGroup group(*this);
  group.Add(
      PlannedCopy::ToPc(std::wstring(drive_path), std::wstring(pc_path), 0));
  return group.Run().front();
}

Win32Error SyncEngine::DeleteFromDrive(std::wstring_view pc_path, bool m) {
  // A path that is not a plain drive path is refused. The early returns after it each report
  // success with nothing deleted: a hidden folder above the PC path, a path that maps onto the
  // drive's own folders, or a target that is the sync folder itself.
  if (!IsPlainDrivePath(pc_path)) return kErrorInvalidName;
  if (!NoHiddenAncestor(pc_path)) return kErrorSuccess;
  if (paths_.MapsOntoDriveFolders(pc_path, m)) return kErrorSuccess;
  const std::wstring target = paths_.DriveTargetPath(pc_path, m);
  // The sync folder itself is never deleted.
  if (Below(target, layout().drive_sync_folder).empty()) return kErrorSuccess;
  std::unique_ptr<Folder> parent;
  std::wstring name;
  // The target is a drive path, so OpenParent reaches its folder from the drive's root. A missing
  // copy surfaces here or at EntryInfo as the error that is returned.
  Win32Error error = OpenParent(target, &parent, &name);
  if (error != kErrorSuccess) return error;
  FindData info;
  error = parent->EntryInfo(name, &info);
  if (error != kErrorSuccess) return error;
  if (KindOf(info) == EntryKind::kFile) {
    return DeleteKeepingReadOnly(*parent, name, info.attributes);
  }
  // A folder with everything in it; a link as itself, never followed.
  if (DeleteTreeIn(*parent, name, {.read_only_too = !IsLink(info)})) {
    return kErrorSuccess;
  }
  // When the tree delete fails, an entry that is gone anyway counts as deleted. One that stays is
  // reported as kErrorDirNotEmpty, whatever stopped it.
  return parent->EntryInfo(name, &info) == kErrorSuccess ? kErrorDirNotEmpty
                                                         : kErrorSuccess;
}

DriveRenameResult SyncEngine::RenameOnDrive(std::wstring_view new_pc_path,
                                            std::wstring_view old_pc_path) {
  if (!IsPlainDrivePath(new_pc_path) || !IsPlainDrivePath(old_pc_path)) {
    return {DriveRename::kFailed, kErrorInvalidName};
  }
  const bool old_m = UnderMyDocuments(old_pc_path);
  const bool new_m = UnderMyDocuments(new_pc_path);
  // A new name below a hidden folder, or one that SkipCodeOfPath does not mark kSyncedItem, is not
  // carried to the drive. Its old drive copy is deleted instead, and a copy that is already
  // missing still counts as removed.
  if (!NoHiddenAncestor(new_pc_path) ||
      SkipCodeOfPath(new_pc_path) != kSyncedItem) {
    Win32Error error = DeleteFromDrive(old_pc_path, old_m);
    if (IsNotFound(error)) {
      error = kErrorSuccess;
    }
    return {error == kErrorSuccess ? DriveRename::kOldRemoved
                                   : DriveRename::kFailed,
            error};
  }
  // The new name must lie in an entry; it may be gone already (renamed
  // again), and the drive copy follows all the same, so that the next
  // rename finds it.
  std::unique_ptr<Folder> new_parent;
  std::wstring new_name;
  // The parent of the new PC path must open within an accepted entry. If it does not, the drive is
  // left as it is and kLeftOut is reported with the error.
  Win32Error error = OpenParent(new_pc_path, &new_parent, &new_name);
  if (error != kErrorSuccess) return {DriveRename::kLeftOut, error};
  // If either name maps onto the drive's own folders, or if either target is the sync folder
  // itself, nothing is moved.
  if (paths_.MapsOntoDriveFolders(new_pc_path, new_m) ||
      paths_.MapsOntoDriveFolders(old_pc_path, old_m)) {
    return {DriveRename::kLeftOut, kErrorSuccess};
  }
  const std::wstring from = DriveTargetPath(old_pc_path, old_m);
  const std::wstring to = DriveTargetPath(new_pc_path, new_m);
  if (Below(from, layout().drive_sync_folder).empty() ||
      Below(to, layout().drive_sync_folder).empty()) {
    return {DriveRename::kLeftOut, kErrorSuccess};
  }
  std::unique_ptr<Folder> from_folder;
  std::wstring from_name;
  // A missing parent or entry for the old drive path means there is nothing to rename, which is
  // not a failure.
  error = OpenParent(from, &from_folder, &from_name);
  FindData old_copy;
  if (error == kErrorSuccess)
    error = from_folder->EntryInfo(from_name, &old_copy);
  if (IsNotFound(error)) {
    return {DriveRename::kNoDriveCopy, kErrorSuccess};
  }
  if (error != kErrorSuccess) return {DriveRename::kFailed, error};
  const size_t slash = to.rfind(L'\\');
  std::unique_ptr<Folder> to_folder;
  // The levels above the new place are made first, so a rename into a folder the drive lacks still
  // lands.
  error = CreateDriveFolders(to.substr(0, slash), &to_folder);
  if (error != kErrorSuccess) return {DriveRename::kFailed, error};
  const std::wstring to_name = to.substr(slash + 1);
  FindData existing;
  uint32_t flags = kMoveWriteThrough;
  // Replacing is allowed only file over file, with kMoveReplaceExisting. A folder on either side
  // gives kErrorAlreadyExists, and nothing is moved.
  const bool target_exists =
      to_folder->EntryInfo(to_name, &existing) == kErrorSuccess;
  if (target_exists) {
    if (KindOf(existing) != EntryKind::kFile ||
        KindOf(old_copy) != EntryKind::kFile) {
      return {DriveRename::kFailed, kErrorAlreadyExists};
    }
    flags |= kMoveReplaceExisting;
  }
  error = from_folder->Move(from_name, *to_folder, to_name, flags);
  // The retry runs only for access denied on a target that existed read-only; any other error
  // falls through to kFailed.
  if (error == kErrorAccessDenied && target_exists &&
      (existing.attributes & kFileAttributeReadOnly) != 0) {
    // A read-only drive copy is replaced too, as the PC's was; it gets
    // its attribute back when the move still fails.
    if (to_folder->SetAttributes(
            to_name, existing.attributes & ~kFileAttributeReadOnly) ==
        kErrorSuccess) {
      error = from_folder->Move(from_name, *to_folder, to_name, flags);
      if (error != kErrorSuccess) {
        to_folder->SetAttributes(to_name, existing.attributes);
      }
    }
  }
  if (error != kErrorSuccess) return {DriveRename::kFailed, error};
  return {DriveRename::kRenamed, kErrorSuccess};
}

void SyncEngine::ClearStaging() {
  // Without an identity folder there is no staging folder, so nothing is cleared.
  if (layout().identity_folder.empty()) return;
  std::unique_ptr<Folder> staging;
  if (OpenDriveFolder(layout().identity_folder, &staging) != kErrorSuccess) {
    return;
  }
  std::vector<FindData> children;
  FindData child;
  std::unique_ptr<FindHandle> listing;
  // All children are gathered and the listing handle is released before the first delete, so no
  // delete runs while the folder is being listed.
  if (staging->List(&listing, &child) == kErrorSuccess) {
    do {
      children.push_back(child);
    } while (listing->FindNext(&child) == kErrorSuccess);
    listing.reset();
  }
  for (const FindData& found : children) {
    // Only the status file itself: a ".COLSTATUS" goes.
    if (found.name == kColStatusFileName && KindOf(found) == EntryKind::kFile) {
      continue;
    }
    // Each delete's result is ignored, so one child that cannot be removed does not stop the
    // others.
    DeleteTreeIn(*staging, found.name, {.read_only_too = !IsLink(found)});
  }
}

Win32Error SyncEngine::OpenDriveRoot(std::unique_ptr<Folder>* root) {
  const std::wstring& folder = layout().drive_sync_folder;
  // The root is the first three characters, "E:\" for "E:\KorSync"; a shorter sync folder has no
  // root to open.
  if (folder.size() < 3) return kErrorPathNotFound;
  return files_.OpenFolderWithoutLinks(folder.substr(0, 3), root);
}

Win32Error SyncEngine::OpenDriveFolder(std::wstring_view drive_folder,
                                       std::unique_ptr<Folder>* folder) {
  // The output is reset first, so every failure leaves it null.
  folder->reset();
  // Anything outside the sync folder is refused before the disk is touched.
  if (!OnDrive(drive_folder)) return kErrorAccessDenied;
  std::unique_ptr<Folder> root;
  Win32Error error = OpenDriveRoot(&root);
  if (error != kErrorSuccess) return error;
  // The rest after the root is opened from the root handle: "E:\KorSync\Data" opens "KorSync\Data"
  // below "E:\".
  return OpenBelow(std::move(root),
                   Below(drive_folder, drive_folder.substr(0, 3)), folder);
}

Win32Error SyncEngine::OpenPcFolder(std::wstring_view pc_folder,
                                    std::unique_ptr<Folder>* folder) {
  folder->reset();
  // Only the entry's own folder is opened by its full path; everything below it is reached through
  // OpenBelow from that handle.
  const std::wstring* entry = EntryOf(pc_folder);
  if (entry == nullptr) return kErrorAccessDenied;
  std::unique_ptr<Folder> root;
  Win32Error error = WithLongPathRetry(*entry, [&](const std::wstring& p) {
    return files_.OpenFolder(p, &root);
  });
  if (error != kErrorSuccess) return error;
  return OpenBelow(std::move(root), Below(pc_folder, *entry), folder);
}

Win32Error SyncEngine::OpenParent(std::wstring_view path,
                                  std::unique_ptr<Folder>* folder,
                                  std::wstring* name) {
  folder->reset();
  name->clear();
  std::wstring_view trimmed = path;
  // Trailing separators are dropped, but a drive root keeps its backslash, so "C:\Data\" is read
  // as "C:\Data".
  while (trimmed.size() > 3 && trimmed.back() == L'\\')
    trimmed.remove_suffix(1);
  const size_t slash = trimmed.rfind(L'\\');
  // A path with no separator, or a bare root such as "C:\", has no last component to return.
  if (slash == std::wstring_view::npos || slash + 1 == trimmed.size()) {
    return kErrorInvalidName;
  }
  // A separator at index 2 means the parent is the drive root: "C:\Data" gives the parent "C:\"
  // and the name "Data".
  const std::wstring_view parent = trimmed.substr(0, slash == 2 ? 3 : slash);
  *name = std::wstring(trimmed.substr(slash + 1));
  if (OnDrive(path)) return OpenDriveFolder(parent, folder);
  const std::wstring* entry = EntryOf(trimmed);
  // Only for the entry's own folder is the parent opened by plain path. Any deeper path goes
  // through OpenPcFolder, which refuses a parent outside every entry with kErrorAccessDenied.
  if (entry != nullptr && *entry == trimmed) {
    // An entry's own folder is named in the folder above it, which is
    // reached as configured; the entry itself is looked at, never
    // followed.
    return WithLongPathRetry(parent, [&](const std::wstring& p) {
      return files_.OpenFolder(p, folder);
    });
  }
  return OpenPcFolder(parent, folder);
}

Win32Error SyncEngine::CreateDriveFolders(std::wstring_view drive_folder,
                                          std::unique_ptr<Folder>* made) {
  // made is reset before any check, so a caller never sees an earlier folder on failure.
  if (made != nullptr) made->reset();
  if (!OnDrive(drive_folder)) return kErrorAccessDenied;
  std::unique_ptr<Folder> root;
  Win32Error error = OpenDriveRoot(&root);
  if (error != kErrorSuccess) return error;
  // Every level after the three-character root is walked from the root handle, existing ones
  // included, instead of opening the deepest existing folder by path.
  return MakeLevels(std::move(root), drive_folder.substr(3), made);
}

Win32Error SyncEngine::CreateStagingFolders(std::wstring_view remainder,
                                            std::unique_ptr<Folder>* made) {
  if (made != nullptr) made->reset();
  if (layout().identity_folder.empty()) return kErrorPathNotFound;
  // "." and ".." are refused so that the remainder cannot climb out of the staging folder:
  // "\..\..\x" gives kErrorInvalidName.
  for (std::wstring_view name : NamesOf(remainder)) {
    if (name == L"." || name == L"..") return kErrorInvalidName;
  }
  // The remainder is appended as it is, so it must begin with a backslash, as "\a\b" does.
  return CreateDriveFolders(layout().identity_folder + std::wstring(remainder),
                            made);
}

Win32Error SyncEngine::CreatePcFolders(std::wstring_view pc_folder,
                                       std::unique_ptr<Folder>* made) {
  if (made != nullptr) made->reset();
  const std::wstring* entry = EntryOf(pc_folder);
  if (entry == nullptr) return kErrorAccessDenied;
  // The deepest folder that exists at or above the entry's folder; what is
  // below it is made level by level from it.
  std::wstring existing = *entry;
  std::unique_ptr<Folder> base;
  // With the entry "C:\Users\ann\Documents\Projects" and only "C:\Users\ann" present, the loop
  // fails twice with not-found and cuts back to "C:\Users\ann", which opens. MakeLevels then makes
  // Documents, Projects and whatever lies below them.
  while (true) {
    Win32Error error = WithLongPathRetry(existing, [&](const std::wstring& p) {
      return files_.OpenFolder(p, &base);
    });
    if (error == kErrorSuccess) break;
    if (error != kErrorPathNotFound && error != kErrorFileNotFound) {
      return error;
    }
    const size_t slash = existing.rfind(L'\\');
    // Giving up at the drive root returns the last not-found error.
    if (slash == std::wstring::npos || existing.size() <= 3) return error;
    existing.resize(slash == 2 ? 3 : slash);
  }
  return MakeLevels(std::move(base), Below(pc_folder, existing), made);
}

void SyncEngine::RemoveStagingFolders(std::wstring_view remainder) {
  std::vector<std::wstring_view> names = NamesOf(remainder);
  if (names.empty() || layout().identity_folder.empty()) return;
  // The last name is the file's, so only the folders above it are removed.
  names.pop_back();  // the file's own name
  std::vector<std::unique_ptr<Folder>> chain(1);
  if (OpenDriveFolder(layout().identity_folder, &chain[0]) != kErrorSuccess) {
    return;
  }
  // Levels are opened down as far as they exist; a missing one ends the chain there.
  for (std::wstring_view name : names) {
    std::unique_ptr<Folder> next;
    if (chain.back()->OpenFolder(name, &next) != kErrorSuccess) break;
    chain.push_back(std::move(next));
  }
  // chain[k] is the folder of names[k - 1]; remove from the deepest up.
  for (size_t k = chain.size() - 1; k > 0; --k) {
    // Each level's own handle is closed before it is removed from its parent. For
    // "\Data\a\b\file.txt", b, a and then Data are removed, and a failed remove, such as on a
    // folder that still holds entries, stops the climb.
    chain[k].reset();
    if (chain[k - 1]->RemoveFolder(names[k - 1]) != kErrorSuccess) return;
  }
}

Win32Error SyncEngine::SetReadOnly(std::wstring_view path, bool on) {
  std::unique_ptr<Folder> parent;
  std::wstring name;
  Win32Error error = OpenParent(path, &parent, &name);
  if (error != kErrorSuccess) return error;
  FindData info;
  error = parent->EntryInfo(name, &info);
  if (error != kErrorSuccess) return error;
  // The current attributes are read first, so only the read-only bit changes.
  const uint32_t attributes = on ? info.attributes | kFileAttributeReadOnly
                                 : info.attributes & ~kFileAttributeReadOnly;
  return parent->SetAttributes(name, attributes);
}

std::unique_ptr<File> SyncEngine::TouchStatus() {
  return ColStatusFile(files_, layout().identity_folder).Touch();
}

}  // namespace korvex
