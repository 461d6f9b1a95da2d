/*
 * Keeps older versions of backed-up files in numbered level folders under a history folder at the
 * destination root, and shifts them when a new copy arrives. Init sets the destination and caches
 * the maximum level. FirstFreeLevel finds the lowest level a version can go to, and RotateHistory
 * moves each version up one level, setting the oldest aside when every level is taken. After that,
 * either FinishRotation deletes the version set aside or RestoreHistory reverses the moves, with
 * the HistoryRotation record carrying what moved between these calls. Each step has a path-based
 * form and a form that works through open Folder objects from a LevelChain.
 */
#include "backup_service/history_levels.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "backup_service/history_max_file.h"
#include "fileops/delete_tree.h"
#include "fileops/folder_tree.h"
#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kHistoryName = kHistoryFolderName;
constexpr std::wstring_view kLevelPrefix = kLevelFolderPrefix;

// Names tried for a version moved aside before giving up.
constexpr int kDroppedNameTries = 1000;

}  // namespace

HistoryLevels::HistoryLevels(FileSystem& files, std::wstring data_folder,
                             DriveLocator locator, std::wstring computer_name)
    : files_(files),
      data_folder_(std::move(data_folder)),
      destination_(std::move(locator), std::move(computer_name)) {
  // Ends the data folder with a backslash unless it is empty or already has one; for example,
  // "C:\Data" becomes "C:\Data\".
  if (!data_folder_.empty() && data_folder_.back() != L'\\') {
    data_folder_.push_back(L'\\');
  }
}

HistoryLevels::~HistoryLevels() = default;

bool HistoryLevels::Init(std::optional<std::wstring_view> destination) {
  destination_.Init(destination);
  // The maximum is read once here and cached in max_level_, which both forms of FirstFreeLevel
  // use. TrimHistory reads it again.
  max_level_ = ReadMax();
  return true;
}

int HistoryLevels::ReadMax() {
  return korvex::ReadMax(files_, data_folder_, destination_.Drive());
}

std::wstring HistoryLevels::BackupRootPath() const {
  return destination_.RootPath();
}

bool HistoryLevels::HistoryFolder(std::wstring* folder) const {
  std::wstring root = BackupRootPath();
  // When there is no destination root, the output is cleared and false is returned.
  if (root.empty()) {
    folder->clear();
    return false;
  }
  *folder = root + L"\\" + std::wstring(kHistoryName);
  return true;
}

std::wstring HistoryLevels::LevelFolder(int n) const {
  std::wstring root = BackupRootPath();
  // Levels 0 and 1 are the backup at the root itself. A level n of 2 or more is a folder named
  // with the level prefix and n, inside the history folder.
  if (n < 2) return root;
  return root + L"\\" + std::wstring(kHistoryName) + L"\\" +
         std::wstring(kLevelPrefix) + std::to_wstring(n);
}

std::wstring HistoryLevels::LevelPath(std::wstring_view backup_path,
                                      int n) const {
  const std::wstring root = BackupRootPath();
  // The root is compared without regard to case, and a path outside the root yields an empty
  // result.
  if (root.empty() || !StartsWithIgnoringCase(backup_path, root)) return L"";
  std::wstring_view rest = backup_path.substr(root.size());
  if (!rest.empty() && rest[0] != L'\\') return L"";  // "R2\x" is not below R
  // For example, with root R, the path R\a\b.txt at level 3 becomes LevelFolder(3) followed by
  // \a\b.txt.
  return LevelFolder(n) + std::wstring(rest);
}

int HistoryLevels::FirstFreeLevel(std::wstring_view backup_path) {
  // A maximum of 0 or 1 keeps no history, so the answer is 0.
  if (max_level_ <= 1) return 0;
  // The counter is int64_t so that n <= max_level_ cannot overflow, even when max_level_ is the
  // largest int.
  for (int64_t n = 2; n <= max_level_; ++n) {
    std::wstring path = LevelPath(backup_path, static_cast<int>(n));
    if (path.empty()) return 0;
    FindData found;
    // The first level at which the file does not exist is free.
    if (!ExistsLong(files_, path, &found)) return static_cast<int>(n);
    // A folder or an offline entry at that level blocks the rotation; -1 tells the caller not to
    // move anything.
    if ((found.attributes &
         (kFileAttributeDirectory | kFileAttributeOffline)) != 0) {
      return -1;
    }
  }
  // Every level up to the maximum already holds the file.
  return 0;
}

int HistoryLevels::FirstFreeLevel(LevelChain& chain, std::wstring_view name) {
  if (max_level_ <= 1 || chain.levels() == nullptr) return 0;
  // existing lists the level folders that were found; a level without a folder holds nothing, so
  // it is free.
  const std::set<int>& existing = chain.levels()->existing();
  // Bounded by the levels there are, not by the maximum: the first level
  // without a folder is free.
  for (int64_t n = 2; n <= max_level_; ++n) {
    if (!existing.contains(static_cast<int>(n))) return static_cast<int>(n);
    Folder* level = nullptr;
    Win32Error error = chain.At(static_cast<int>(n), false, &level);
    if (IsNotFound(error)) {
      return static_cast<int>(n);
    }
    // A level that cannot be entered (a link) takes no version: nothing
    // may move.
    if (error != kErrorSuccess) return -1;
    FindData found;
    error = level->EntryInfo(name, &found);
    if (IsNotFound(error)) {
      return static_cast<int>(n);
    }
    // Unlike the path form, this form also blocks on reparse points and on any lookup error other
    // than not-found.
    if (error != kErrorSuccess ||
        (found.attributes & (kFileAttributeDirectory | kFileAttributeOffline |
                             kFileAttributeReparsePoint)) != 0) {
      return -1;
    }
  }
  return 0;
}

bool HistoryLevels::RotateHistory(LevelChain& chain, Folder& backup_folder,
                                  std::wstring_view name, int n,
                                  HistoryRotation* rotation) {
  *rotation = HistoryRotation{};
  rotation->name = std::wstring(name);
  // At level 0 or 1 there is nothing to shift. The name is still recorded, so Undo and
  // FinishRotation receive a consistent record.
  if (n < 2) return true;

  Folder* target = nullptr;
  if (chain.At(n, true, &target) != kErrorSuccess) return false;
  FindData found;
  if (target->EntryInfo(name, &found) == kErrorSuccess) {
    // Every level is taken: the oldest version waits aside until the new
    // copy is in place, so that a failure can still bring it back.
    if ((found.attributes & (kFileAttributeDirectory | kFileAttributeOffline |
                             kFileAttributeReparsePoint)) != 0) {
      return false;
    }
    std::wstring aside;
    // The oldest version is renamed inside its own level, using a free name for the version set
    // aside.
    if (!DroppedVersionName(*target, &aside) ||
        target->Move(name, *target, aside, 0) != kErrorSuccess) {
      return false;
    }
    rotation->dropped_in = target;
    rotation->dropped_at = std::move(aside);
  }
  // Versions shift from the top down. With n=3, level 2 moves to level 3, then the entry in the
  // backup folder (k=1) moves to level 2, which leaves the name free in the backup folder.
  for (int k = n - 1; k >= 1; --k) {
    Folder* source = &backup_folder;
    Win32Error error = kErrorSuccess;
    if (k >= 2) error = chain.At(k, false, &source);
    if (error == kErrorSuccess) error = source->Move(name, *target, name, 0);
    if (error != kErrorSuccess) {
      // On failure, the moves made so far are reversed and the record is reset, so the caller has
      // nothing left to finish.
      Undo(rotation);
      *rotation = HistoryRotation{};
      return false;
    }
    // A move is recorded only after it succeeds, so Undo reverses exactly the moves that were
    // made.
    rotation->folder_moves.push_back(FolderMove{source, target});
    // The source that was just emptied becomes the target of the next move down.
    target = source;
  }
  return true;
}

bool HistoryLevels::RotateHistory(std::wstring_view backup_path, int n,
                                  HistoryRotation* rotation) {
  *rotation = HistoryRotation{};
  // At level 0 or 1, the only step is to make sure the folder of the backup file exists.
  if (n < 2) return EnsureParentFolder(files_, backup_path);

  std::wstring target = LevelPath(backup_path, n);
  if (target.empty()) return false;
  FindData found;
  if (ExistsLong(files_, target, &found)) {
    // Every level is taken: the oldest version waits aside until the new
    // copy is in place, so that a failure can still bring it back.
    if ((found.attributes &
         (kFileAttributeDirectory | kFileAttributeOffline)) != 0) {
      return false;
    }
    std::wstring aside;
    if (!DroppedVersionPath(target, &aside) ||
        Move(target, aside) != kErrorSuccess) {
      return false;
    }
    rotation->dropped_from = target;
    rotation->dropped_at = std::move(aside);
  }

  for (int k = n - 1; k >= 1; --k) {
    std::wstring source = LevelPath(backup_path, k);
    // The folder of each target is created before the move, because level folders may not exist
    // yet.
    if (!EnsureParentFolder(files_, target) ||
        Move(source, target) != kErrorSuccess) {
      Undo(rotation);
      *rotation = HistoryRotation{};
      return false;
    }
    rotation->moves.emplace_back(source, target);
    // At k=1, LevelPath gives the path at the backup root, so the last move empties the backup
    // location.
    target = std::move(source);
  }
  // After the loop, target is the path at the backup root, and its folder must exist before the
  // new copy can be written there.
  if (!EnsureParentFolder(files_, target)) {
    Undo(rotation);
    *rotation = HistoryRotation{};
    return false;
  }
  return true;
}

bool HistoryLevels::RestoreHistory(HistoryRotation* rotation) {
  // The record is reset whatever Undo managed, so the same moves cannot be reversed twice.
  bool restored = Undo(rotation);
  *rotation = HistoryRotation{};
  return restored;
}

bool HistoryLevels::FinishRotation(HistoryRotation* rotation) {
  bool done = true;
  // Folder form: the version set aside is deleted by its name inside the level folder it was
  // renamed in.
  if (rotation->dropped_in != nullptr) {
    Folder& folder = *rotation->dropped_in;
    const std::wstring& aside = rotation->dropped_at;
    Win32Error error = folder.DeleteFile(aside);
    FindData found;
    // On access denied, a plain file gets its read-only bit cleared and one more delete attempt.
    // Folders and reparse points are left as they are.
    if (error == kErrorAccessDenied &&
        folder.EntryInfo(aside, &found) == kErrorSuccess &&
        (found.attributes &
         (kFileAttributeDirectory | kFileAttributeReparsePoint)) == 0) {
      // A read-only version: it is ours to drop all the same.
      folder.SetAttributes(aside, found.attributes & ~kFileAttributeReadOnly);
      error = folder.DeleteFile(aside);
    }
    done = error == kErrorSuccess;
  } else if (!rotation->dropped_at.empty()) {
    const std::wstring& path = rotation->dropped_at;
    auto remove = [this](const std::wstring& p) {
      return files_.DeleteFile(p);
    };
    Win32Error error = WithLongPathRetry(path, remove);
    if (error == kErrorAccessDenied) {
      // A read-only version: it is ours to drop all the same.
      uint32_t attributes = kInvalidFileAttributes;
      WithLongPathRetry(path, [&](const std::wstring& p) {
        return files_.GetAttributes(p, &attributes);
      });
      if (attributes != kInvalidFileAttributes &&
          (attributes & kFileAttributeDirectory) == 0) {
        WithLongPathRetry(path, [&](const std::wstring& p) {
          return files_.SetAttributes(p, attributes & ~kFileAttributeReadOnly);
        });
        error = WithLongPathRetry(path, remove);
      }
    }
    done = error == kErrorSuccess;
  }
  *rotation = HistoryRotation{};
  // The result is false while the version set aside still exists; the record is cleared in either
  // case.
  return done;
}

Win32Error HistoryLevels::OpenHistory(std::unique_ptr<Folder>* history) {
  std::wstring path;
  // Without a destination root, the result is kErrorInvalidParameter.
  if (!HistoryFolder(&path)) return kErrorInvalidParameter;
  // Users can write the drive: a link at the backup root, at "History" or
  // above them is refused, never followed.
  return files_.OpenFolderWithoutLinks(path, history);
}

std::vector<std::pair<int, std::wstring>> HistoryLevels::ListLevels(
    Folder& history) {
  std::vector<std::pair<int, std::wstring>> levels;
  FindData entry;
  std::unique_ptr<FindHandle> search;
  // An empty or unlistable history folder yields no levels.
  if (history.List(&search, &entry) != kErrorSuccess) return levels;
  do {
    // Entries whose names are not level names give 0 and are skipped.
    const int level = LevelOfName(entry.name);
    if (level != 0) levels.emplace_back(level, entry.name);
  } while (search->FindNext(&entry) == kErrorSuccess);
  // The pairs sort by level number first, so Level10 comes after Level9 and not after Level1.
  std::sort(levels.begin(), levels.end());
  return levels;
}

bool HistoryLevels::TrimHistory(bool all) {
  std::unique_ptr<Folder> history;
  const Win32Error error = OpenHistory(&history);
  // Without a history folder there is nothing to trim, which counts as success.
  if (IsNotFound(error)) return true;
  if (error != kErrorSuccess) return false;
  // all trims every level from 2 up. Otherwise only levels above the maximum are trimmed, never
  // below 2; for example, a maximum of 4 removes level 5 and above. int64_t keeps ReadMax()+1 from
  // overflowing.
  const int64_t lowest =
      all ? 2 : std::max<int64_t>(static_cast<int64_t>(ReadMax()) + 1, 2);

  // The level folders that exist from the limit up to Level10, highest
  // first; each goes from the folder held open, so a link planted in its
  // place goes as the link. A trim never reaches above Level10, whatever
  // the maximum: versions kept there are given up only by hand.
  std::vector<std::pair<int, std::wstring>> levels = ListLevels(*history);
  bool all_gone = true;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    // This level is skipped instead of ending the loop, because the levels come highest first.
    if (level->first > kHighestTrimmedLevel) continue;
    // The levels are in descending order, so the first one below the limit ends the loop.
    if (level->first < lowest) break;
    // A failed delete is noted, and the remaining levels are still tried.
    if (!DeleteTreeIn(*history, level->second)) all_gone = false;
  }
  return all_gone;
}

bool HistoryLevels::Undo(HistoryRotation* rotation) {
  // Nothing is ever replaced: when one version cannot go back, the ones
  // that would take its place stay where they are too.
  bool restored = true;
  // Path moves are reversed from the last to the first. The last move emptied level 2 into the
  // backup location, so each version goes back into a place its successor has already left.
  for (auto move = rotation->moves.rbegin(); move != rotation->moves.rend();
       ++move) {
    if (Move(move->second, move->first) != kErrorSuccess) restored = false;
  }
  const std::wstring& name = rotation->name;
  // Folder moves are reversed in the same last-to-first order, each moving the name from the
  // folder it went to back to the one it came from.
  for (auto move = rotation->folder_moves.rbegin();
       move != rotation->folder_moves.rend(); ++move) {
    if (move->to->Move(name, *move->from, name, 0) != kErrorSuccess) {
      restored = false;
    }
  }
  // The dropped version is renamed back only after the version that took its place has moved down.
  if (rotation->dropped_in != nullptr) {
    if (rotation->dropped_in->Move(rotation->dropped_at, *rotation->dropped_in,
                                   name, 0) != kErrorSuccess) {
      restored = false;
    }
  } else if (!rotation->dropped_at.empty() &&
             Move(rotation->dropped_at, rotation->dropped_from) !=
                 kErrorSuccess) {
    restored = false;
  }
  // False if any move failed; the moves that did succeed stay done.
  return restored;
}

bool HistoryLevels::DroppedVersionPath(std::wstring_view path,
                                       std::wstring* aside) {
  // The name for the version set aside goes in the same folder as the version being dropped.
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring_view::npos) return false;
  const std::wstring folder(path.substr(0, slash + 1));
  // Candidates run from the prefix with 1 up to the prefix with 1000. The first one that does not
  // exist is taken; if none is free, the result is false.
  for (int i = 1; i <= kDroppedNameTries; ++i) {
    std::wstring candidate =
        folder + std::wstring(kDroppedVersionPrefix) + std::to_wstring(i);
    FindData found;
    if (!ExistsLong(files_, candidate, &found)) {
      *aside = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool HistoryLevels::DroppedVersionName(Folder& folder, std::wstring* aside) {
  for (int i = 1; i <= kDroppedNameTries; ++i) {
    std::wstring candidate =
        std::wstring(kDroppedVersionPrefix) + std::to_wstring(i);
    FindData found;
    // Only a clear not-found result counts as free; any other result moves on to the next
    // candidate.
    if (folder.EntryInfo(candidate, &found) == kErrorFileNotFound) {
      *aside = std::move(candidate);
      return true;
    }
  }
  return false;
}

Win32Error HistoryLevels::Move(const std::wstring& from,
                               const std::wstring& to) {
  Win32Error error = files_.MoveFile(from, to, 0);
  // When the name is too long, the move is tried once more with the long-path forms of both paths.
  if (error == kErrorFilenameExcedRange) {
    error = files_.MoveFile(LongOrSame(from), LongOrSame(to), 0);
  }
  return error;
}

}  // namespace korvex
