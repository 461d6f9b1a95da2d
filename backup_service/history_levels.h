// HistoryLevels: where the older versions of backed-up files live, how many
// levels a destination drive keeps, and the shifting of versions between
// levels when a changed file replaces its backup copy.
//
// For a backup root R ("E:\Korvex backup\PC1"), level 1 is the backup
// itself (a file's ordinary place below R) and level n >= 2 is the folder
// R\History\Level<n>, below which a file keeps its path relative to R. The
// maximum level of a drive comes from "histMax.txt" in the service data
// folder (5 when the file has no line for the drive; 0 or 1 keep no
// history).
//
// A copy that fails never disturbs the history. The engine replaces a
// backup copy P in this order:
//   1. n = FirstFreeLevel(P): < 0 is a name collision; 0 (every level
//      taken) becomes ReadMax(), so the oldest version is dropped;
//   2. the new content is staged under a temporary name (StageCopy) and
//      must be complete before the history is touched;
//   3. RotateHistory(P, n, &rotation) shifts the versions one level down;
//      when it fails, every version is back in its place;
//   4. the staged copy is committed into P's place;
//   5. on success FinishRotation(&rotation) drops the oldest version; when
//      the commit fails, RestoreHistory(&rotation) puts every level back
//      exactly as before, the oldest version included.
// The oldest version is moved aside within its level folder, never
// overwritten, until FinishRotation: a failure at any step loses nothing.
#ifndef KORVEX_BACKUP_SERVICE_HISTORY_LEVELS_H_
#define KORVEX_BACKUP_SERVICE_HISTORY_LEVELS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup_service/destination_path.h"
#include "backup_service/drive_locator.h"
#include "backup_service/history_store.h"
#include "backup_service/level_folders.h"
#include "platform/file_system.h"

namespace korvex {

// The version that a full rotation drops waits under a name with this
// prefix (and a number) in its level folder until FinishRotation. Walks of
// the backup tree pass such names over (IsLeftoverName).
inline constexpr std::wstring_view kDroppedVersionPrefix = L".korvex-dropped-";

// The highest level that a trim removes; the levels above it stay.
inline constexpr int kHighestTrimmedLevel = 10;

// One move of a rotation on open folders: `name` from one folder to the
// other (the same name at every level).
struct FolderMove {
  Folder* from = nullptr;
  Folder* to = nullptr;
};

// What one rotation did, so that it can be undone exactly or made final.
// A rotation on open folders refers to folders of a LevelChain and of the
// walk, which outlive it.
struct HistoryRotation {
  // The moves made, in order, as (from, to).
  std::vector<std::pair<std::wstring, std::wstring>> moves;
  // The version that stood at the rotated-to level, and where it waits.
  std::wstring dropped_from;
  std::wstring dropped_at;
  // The same on open folders: the file's name, its moves, and the folder
  // where the dropped version waits.
  std::wstring name;
  std::vector<FolderMove> folder_moves;
  Folder* dropped_in = nullptr;

  bool empty() const {
    return moves.empty() && dropped_at.empty() && folder_moves.empty();
  }
};

class HistoryLevels : public HistoryStore {
 public:
  // `data_folder` is the service data folder ("C:\ProgramData\Korvex\ZUV\")
  // that holds "histMax.txt"; `locator` and `computer_name` serve the
  // destination, which starts with no path and a maximum of 0.
  HistoryLevels(FileSystem& files, std::wstring data_folder,
                DriveLocator locator, std::wstring computer_name);
  ~HistoryLevels() override;

  // Takes the destination (none keeps the current one) and reads its
  // maximum level. Always true.
  bool Init(std::optional<std::wstring_view> destination) override;

  // The maximum read by the last Init.
  int max_level() const { return max_level_; }
  const DestinationPath& destination() const { return destination_; }

  // Reads "histMax.txt" afresh: the maximum of the destination's drive
  // text, else 5.
  int ReadMax();

  // The backup root R of the destination.
  std::wstring BackupRootPath() const;
  // R + "\History"; false when R is empty.
  bool HistoryFolder(std::wstring* folder) const;
  // R for n < 2, else R + "\History\Level" + n.
  std::wstring LevelFolder(int n) const;
  // The level-n path of a backup path below R: the level folder followed
  // by the rest of the path after R (P itself for n < 2). The empty text
  // when R is empty or the path does not lie below R (R compared ignoring
  // letter case, as the drive letter may be written either way).
  std::wstring LevelPath(std::wstring_view backup_path, int n) const;

  // The first level from 2 to the maximum of the last Init where the
  // backup path has no version: that level; 0 when every level holds a
  // version or the maximum is 1 or less; -1 when a version found on the way
  // is a folder or offline (a name collision: nothing may move).
  int FirstFreeLevel(std::wstring_view backup_path);
  // The same for the file `name` of the backup folder that `chain` follows
  // through the levels. Only the levels that exist are looked at: a
  // missing level folder holds no version.
  int FirstFreeLevel(LevelChain& chain, std::wstring_view name);

  // Shifts the versions of `backup_path` one level down into level n: the
  // version at n - 1 goes to n, ..., the backup copy itself to level 2, so
  // that its place is free for the new copy. A version already at level n
  // (every level taken) is moved aside, not overwritten. Creates the level
  // folders as needed. With n < 2 nothing moves and the result tells
  // whether the folder of the backup path exists or could be made. On
  // failure every move made is undone and `rotation` is left empty.
  bool RotateHistory(std::wstring_view backup_path, int n,
                     HistoryRotation* rotation);
  // The same for the file `name` of `backup_folder`, whose matching level
  // folders `chain` opens (and makes) without following a link. With
  // n < 2 nothing moves.
  bool RotateHistory(LevelChain& chain, Folder& backup_folder,
                     std::wstring_view name, int n, HistoryRotation* rotation);

  // Undoes a rotation after the new copy could not be put in place: every
  // version goes back to the level it had, the one moved aside included.
  // Never replaces anything. True when everything went back; the rotation
  // is emptied either way.
  bool RestoreHistory(HistoryRotation* rotation);

  // Makes a rotation final once the new copy is in place: deletes the
  // version it moved aside. True when nothing was left to delete; the
  // rotation is emptied either way.
  bool FinishRotation(HistoryRotation* rotation);

  // Deletes the level folders above the maximum (every level from 2 with
  // `all`) up to kHighestTrimmedLevel, highest first, with everything in
  // them; the backup itself and the levels above 10 are never touched. True
  // when every such folder is gone; false when R is empty or something
  // stayed.
  bool TrimHistory(bool all);

  // Opens R\History with no link on the way below the drive's own folder;
  // a link there gives kErrorAccessDenied, a missing folder
  // kErrorPathNotFound.
  Win32Error OpenHistory(std::unique_ptr<Folder>* history);
  // The level folders ("Level<n>", n >= 2) that the open History folder
  // holds, by level, with their names: one listing, whatever the maximum.
  static std::vector<std::pair<int, std::wstring>> ListLevels(Folder& history);

 private:
  // Undoes the moves of `rotation` in reverse order, then brings the
  // moved-aside version back; true when all of it went back.
  bool Undo(HistoryRotation* rotation);
  // A free name beside `path` for the version a full rotation drops.
  bool DroppedVersionPath(std::wstring_view path, std::wstring* aside);
  bool DroppedVersionName(Folder& folder, std::wstring* aside);
  Win32Error Move(const std::wstring& from, const std::wstring& to);

  FileSystem& files_;
  std::wstring data_folder_;
  DestinationPath destination_;
  int max_level_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_HISTORY_LEVELS_H_
