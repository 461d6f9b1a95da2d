// LevelFolders and LevelChain: the history levels of one backup root held
// open for a run (see history_levels.h for what the levels hold).
//
// LevelFolders holds R\History, reached from the backup root without
// following a link, and lists it once, so that the levels that exist are
// known without a lookup per level number however high the maximum is.
// A LevelChain is the folder of one backed-up folder at every level: it is
// opened from the level's own folder one component at a time (a link on
// the way is refused, never followed), made when a version first goes
// there, and kept open while the walk is in that folder.
#ifndef KORVEX_BACKUP_SERVICE_LEVEL_FOLDERS_H_
#define KORVEX_BACKUP_SERVICE_LEVEL_FOLDERS_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace korvex {

inline constexpr std::wstring_view kHistoryFolderName = L"History";
inline constexpr std::wstring_view kLevelFolderPrefix = L"Level";

// The level number of a folder name "Level<n>" (decimal, no leading zero,
// n >= 2); 0 for any other name.
int LevelOfName(std::wstring_view name);

class LevelFolders {
 public:
  // Takes History held open and lists its levels.
  explicit LevelFolders(std::unique_ptr<Folder> history);
  ~LevelFolders();
  LevelFolders(const LevelFolders&) = delete;
  LevelFolders& operator=(const LevelFolders&) = delete;

  // The levels from 2 whose folder exists, in order.
  const std::set<int>& existing() const { return existing_; }
  Folder& history() { return *history_; }
  // History\Level<n>, made when missing and `create` is set. A link there
  // gives kErrorAccessDenied; missing without `create` kErrorPathNotFound.
  Win32Error Level(int n, bool create, Folder** folder);

 private:
  std::unique_ptr<Folder> history_;
  std::set<int> existing_;
  std::map<int, std::unique_ptr<Folder>> open_;
};

class LevelChain {
 public:
  // The chain of the folder `name` below `parent` (none: directly in each
  // level's folder; an empty name: the level's folder itself). Folders it
  // makes take the mode of `like` when given. `levels` may be null: no
  // level can be reached.
  LevelChain(LevelFolders* levels, LevelChain* parent, std::wstring name,
             const Folder* like);
  ~LevelChain();
  LevelChain(const LevelChain&) = delete;
  LevelChain& operator=(const LevelChain&) = delete;

  LevelFolders* levels() const { return levels_; }
  // This folder at level n >= 2, made (with the ones above it) when
  // `create` is set; missing without it: kErrorPathNotFound.
  Win32Error At(int n, bool create, Folder** folder);

 private:
  LevelFolders* levels_;
  LevelChain* parent_;
  std::wstring name_;
  const Folder* like_;
  // The levels opened so far; few per folder.
  std::vector<std::pair<int, std::unique_ptr<Folder>>> open_;
};

// Opens a folder of a drive that others can write, component by component
// from the volume's own folder, never through a link; missing components
// are made when `create` is set, the last one like `like_last`. A link on
// the way gives kErrorAccessDenied.
Win32Error OpenDriveFolder(FileSystem& files, std::wstring_view path,
                           bool create, const Folder* like_last,
                           std::unique_ptr<Folder>* folder);

// Opens `name` in `parent`, making it like `like` when it is missing.
Win32Error OpenOrCreateFolder(Folder& parent, std::wstring_view name,
                              const Folder* like,
                              std::unique_ptr<Folder>* folder);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_LEVEL_FOLDERS_H_
