/*
 * Decides whether one sync entry may be used, first from its text alone and then from where it
 * leads on the file system, and returns the first refusal that applies. EntryRefusalText gives
 * each refusal its short wording.
 */
#include "sync/entry_check.h"

#include "fileops/path_text.h"

namespace korvex {

std::wstring_view EntryRefusalText(EntryRefusal refusal) {
  switch (refusal) {
    case EntryRefusal::kNone:
      return L"synced";
    case EntryRefusal::kNotFullPath:
      return L"not a full path with a drive letter";
    case EntryRefusal::kUncPath:
      return L"a network (UNC) path";
    case EntryRefusal::kSyncFolder:
      return L"holds the drive's sync folder or lies in it";
    case EntryRefusal::kWindowsFolder:
      return L"in the Windows folder";
    case EntryRefusal::kSystemArea:
      return L"in the system's own folders";
    case EntryRefusal::kDriveFolders:
      return L"its drive copy would be the drive's own folders";
    case EntryRefusal::kNotLocated:
      return L"cannot be located";
  }
  // Reached only by a value that is none of the enumerators.
  return L"refused";
}

EntryRefusal CheckEntry(FileSystem& files, const SyncPaths& paths,
                        const PathRules& rules, std::wstring_view entry) {
  // The UNC form is tested before the drive-path test, which such a path would also fail, so that
  // it gets its own reason.
  if (IsUncForm(entry)) return EntryRefusal::kUncPath;
  if (!IsPlainDrivePath(entry) || !IsValidPathOfAnyLength(entry)) {
    return EntryRefusal::kNotFullPath;
  }
  const std::wstring& sync_folder = paths.layout().drive_sync_folder;
  // By text first: this needs no drive to be there.
  if (AtOrBelow(entry, sync_folder, true) ||
      AtOrBelow(sync_folder, entry, true)) {
    return EntryRefusal::kSyncFolder;
  }
  if (!rules.IsOutsideWindows(entry)) return EntryRefusal::kWindowsFolder;
  if (paths.MapsOntoDriveFolders(entry, paths.UnderMyDocuments(entry))) {
    return EntryRefusal::kDriveFolders;
  }

  // Then by where it really leads, links and other letters included.
  const std::wstring path(entry);
  PathPlace place;
  if (files.LocatePath(path, &place) != kErrorSuccess) {
    return EntryRefusal::kNotLocated;
  }
  if (place.system_area) return EntryRefusal::kSystemArea;
  // Checked again on the located path, because a link or a Z: path can reach the Windows folder
  // without naming it.
  if (!rules.IsOutsideWindows(place.final_path)) {
    return EntryRefusal::kWindowsFolder;
  }
  PlaceRelation relation;
  if (files.RelatePlaces(path, sync_folder, &relation) != kErrorSuccess) {
    return EntryRefusal::kNotLocated;
  }
  // Any relation but kApart is refused, so a link into the sync folder, which the text checks let
  // through, is caught here.
  if (relation != PlaceRelation::kApart) return EntryRefusal::kSyncFolder;
  return EntryRefusal::kNone;
}

}  // namespace korvex
