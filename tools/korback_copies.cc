/*
 * Finds which lines of the backup set hold a given path, where each line puts that path's copies
 * on its drive, and opens those copies folder by folder. ReadBackupLines turns the backup set into
 * BackupLine values, and FindBackupPlaces filters them by source and skip list. Each remaining
 * line becomes a BackupPlace whose below_root lists the names from R down to the item.
 * DriveCopies::Open takes such a place and opens R and, when present, History; Find then walks
 * below_root from the base of one level. SummariseTree counts what a folder tree on the drive
 * holds.
 */
#include "tools/korback_copies.h"

#include <algorithm>
#include <utility>

#include "backup_service/backup_set_file.h"
#include "backup_service/destination_path.h"
#include "backup_service/history_levels.h"
#include "backup_service/leftover_sweep.h"
#include "fileops/path_text.h"
#include "platform/text.h"

namespace korvex {
namespace {

// At least one character is kept, so "\" stays "\" while "C:\Data\" becomes "C:\Data". The length
// it yields is what FindBackupPlaces cuts off the front of the path.
std::wstring_view WithoutTrailingBackslashes(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  return path;
}

// Splits at backslashes and skips runs of them, including leading and trailing ones: "\Z\\home\"
// gives {"Z", "home"}. An empty or all-backslash text gives no name.
std::vector<std::wstring> Components(std::wstring_view text) {
  std::vector<std::wstring> names;
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(L'\\');
    if (start == std::wstring_view::npos) break;
    text.remove_prefix(start);
    size_t end = text.find(L'\\');
    if (end == std::wstring_view::npos) end = text.size();
    names.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return names;
}

}  // namespace

// The lines are cleared first, so after a read error the caller holds none.
Win32Error ReadBackupLines(const PlaceQuery& query,
                           std::vector<BackupLine>* lines) {
  lines->clear();
  BackupSetFile backup_set(
      query.files, query.data_folder,
      ScanningSerialResolver(DriveLocator(query.device_scan)));
  // A failed read that recorded no error is still reported as a failure, as kErrorFileNotFound.
  if (!backup_set.Read()) {
    return backup_set.last_error() != kErrorSuccess ? backup_set.last_error()
                                                    : kErrorFileNotFound;
  }
  // ReadEntry runs before NextLine, so the line that is current after Read is the first one taken.
  do {
    BackupRoot root;
    const BackupSetCode code = backup_set.ReadEntry(&root);
    // An entry failing for any other reason drops its line; a drive not found still gives a line,
    // marked not attached.
    if (code != BackupSetCode::kSuccess &&
        code != BackupSetCode::kDriveNotFound) {
      continue;
    }
    // The skip list is moved out of root, which is built afresh on each pass.
    lines->push_back(BackupLine{
        .source = backup_set.source(),
        .destination = backup_set.destination(),
        .attached = code == BackupSetCode::kSuccess,
        .skip_list = std::move(root.skip_list),
    });
  } while (backup_set.NextLine());
  return kErrorSuccess;
}

// A line gives one place when its source is the path or above it and no entry of its skip list is
// the path or above it. The places come in line order.
Win32Error FindBackupPlaces(const PlaceQuery& query, std::wstring_view path,
                            std::vector<BackupPlace>* places) {
  places->clear();
  std::vector<BackupLine> lines;
  const Win32Error error = ReadBackupLines(query, &lines);
  if (error != kErrorSuccess) return error;
  // One locator serves the DestinationPath of every attached line.
  DriveLocator locator(query.device_scan);
  for (const BackupLine& line : lines) {
    if (!IsSameOrBelow(path, line.source)) continue;
    // A skipped folder of the line is not backed up by it.
    if (std::any_of(line.skip_list.begin(), line.skip_list.end(),
                    [&](const std::wstring& skip) {
                      return IsSameOrBelow(path, skip);
                    })) {
      continue;
    }
    BackupPlace place;
    place.source_root = line.source;
    place.destination = line.destination;
    // For a drive that is not attached, only source, destination and drive are filled. The drive
    // holds the destination text as the line gave it, and below_root stays empty.
    if (!line.attached) {
      place.drive = place.destination;
      places->push_back(std::move(place));
      continue;
    }
    DestinationPath destination(locator, query.computer_name);
    destination.Init(place.destination);
    place.drive = destination.Drive();
    place.attached = true;
    place.backup_root = destination.RootPath();
    // below_root is cut from the destination by the length of the root, so a destination that is
    // not at or below its resolved root is left out.
    if (!IsSameOrBelow(place.destination, place.backup_root)) continue;
    // Example: path "C:\Data\Letters\june.txt" and source "C:\Data\" give "\Letters\june.txt".
    // Destination "E:\Korvex backup\PC1\Z\x" with root "E:\Korvex backup\PC1" gives {"Z","x"},
    // which then grows to {"Z","x","Letters","june.txt"}.
    const std::wstring_view below_source =
        WithoutTrailingBackslashes(path).substr(
            WithoutTrailingBackslashes(line.source).size());
    place.below_root = Components(
        std::wstring_view(place.destination).substr(place.backup_root.size()));
    for (std::wstring& name : Components(below_source)) {
      place.below_root.push_back(std::move(name));
    }
    places->push_back(std::move(place));
  }
  return kErrorSuccess;
}

// Recurses into each subfolder through the parent it has opened, so the whole tree adds into one
// summary. A folder that cannot be listed adds nothing, and newest only ever grows from its
// starting value.
void SummariseTree(Folder& folder, TreeSummary* summary) {
  FindData entry;
  std::unique_ptr<FindHandle> listing;
  if (folder.List(&listing, &entry) != kErrorSuccess) return;
  do {
    // Leftover names are skipped before anything is counted.
    if (IsLeftoverName(entry.name)) continue;
    // The reparse bit is tested before the directory bit, so a linked folder counts as a link and
    // is never opened.
    if (entry.attributes & kFileAttributeReparsePoint) {
      ++summary->links;
    } else if (entry.attributes & kFileAttributeDirectory) {
      std::unique_ptr<Folder> below;
      if (folder.OpenFolder(entry.name, &below) == kErrorSuccess) {
        SummariseTree(*below, summary);
      } else {
        ++summary->links;  // swapped for a link since the listing
      }
    } else {
      ++summary->files;
      // Sizes are summed in 64 bits.
      summary->bytes += entry.size;
      summary->newest = std::max(summary->newest, entry.last_write_time);
    }
  } while (listing->FindNext(&entry) == kErrorSuccess);
}

DriveCopies::DriveCopies(const BackupPlace& place, std::unique_ptr<Folder> root)
    : place_(place), root_(std::move(root)) {}

DriveCopies::~DriveCopies() = default;

// *copies stays null on every failure path.
Win32Error DriveCopies::Open(FileSystem& files, const BackupPlace& place,
                             std::unique_ptr<DriveCopies>* copies) {
  copies->reset();
  // A place whose drive is not attached has no R to open.
  if (!place.attached) return kErrorPathNotFound;
  std::unique_ptr<Folder> root;
  Win32Error error = OpenDriveFolder(files, place.backup_root, /*create=*/false,
                                     nullptr, &root);
  if (error != kErrorSuccess) return error;
  std::unique_ptr<DriveCopies> opened(new DriveCopies(place, std::move(root)));
  std::unique_ptr<Folder> history;
  // Only kErrorAccessDenied fails here. Any other error, a missing History among them, leaves
  // levels_ null, so only level 1 is found.
  error = opened->root_->OpenFolder(kHistoryFolderName, &history);
  if (error == kErrorSuccess) {
    opened->levels_ = std::make_unique<LevelFolders>(std::move(history));
  } else if (error == kErrorAccessDenied) {
    return error;  // a link in History's place: no level is read through it
  }
  *copies = std::move(opened);
  return kErrorSuccess;
}

std::vector<int> DriveCopies::Levels() const {
  // Level 1 is always listed, even when R holds no copy; the other levels follow in the order
  // LevelFolders lists them.
  std::vector<int> levels = {1};
  if (levels_ != nullptr) {
    levels.insert(levels.end(), levels_->existing().begin(),
                  levels_->existing().end());
  }
  return levels;
}

// Every level below 2, including 0 and negatives, maps to R.
Folder* DriveCopies::LevelBase(int level, Win32Error* error) {
  *error = kErrorSuccess;
  if (level < 2) return root_.get();
  if (levels_ == nullptr) {
    *error = kErrorPathNotFound;
    return nullptr;
  }
  // The level folder is opened without being created and stays owned by levels_.
  Folder* folder = nullptr;
  *error = levels_->Level(level, /*create=*/false, &folder);
  return folder;
}

// Stops at the first component that fails. *held is set only on success: it points to *parent, or
// to the base itself when the item lies directly below it, in which case *parent stays empty.
// Example: for {"Z","x","june.txt"} it opens Z, then x, and reads june.txt's entry from x.
Win32Error DriveCopies::Find(int level, std::unique_ptr<Folder>* parent,
                             Folder** held, FindData* entry) {
  parent->reset();
  *held = nullptr;
  Win32Error error = kErrorSuccess;
  Folder* base = LevelBase(level, &error);
  if (base == nullptr) return error;
  const std::vector<std::wstring>& names = place_.below_root;
  if (names.empty()) return kErrorInvalidName;  // R itself is no copy
  Folder* at = base;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // Each move into *parent frees the folder opened one step earlier, so only the last folder is
    // kept.
    std::unique_ptr<Folder> next;
    error = at->OpenFolder(names[i], &next);
    if (error != kErrorSuccess) return error;
    *parent = std::move(next);
    at = parent->get();
  }
  error = at->EntryInfo(names.back(), entry);
  if (error != kErrorSuccess) return error;
  *held = at;
  return kErrorSuccess;
}

}  // namespace korvex
