// CleanPass: deletes the backup copies (and their history versions) of live
// files that are provably gone, for one destination's backup root R.
//
// Users can write the drive, and the pass deletes as root, so the backup
// tree is only ever reached from folders held open: R, its letter folders,
// History and each Level<n> are opened without following a link, a link in
// their place is refused with a log line and nothing below it is touched,
// and every delete names an entry of an open folder.
//
// A backup file counts as gone only when the live folder that should hold
// it was listed and does not hold it, and that folder is provably the one
// that was backed up:
// - the source root (a root of the backup set, or the nearest one above)
//   must be the same file system and folder as at its last backup
//   (source_identity.h); without such a record nothing below it goes;
// - an empty source root proves nothing;
// - any other empty folder proves its backup's files gone only when it
//   changed after the backup folder last did: an unmounted mount point is
//   an empty folder older than what was backed up from it.
// What is kept for these reasons gets one log line per folder.
#ifndef KORVEX_BACKUP_SERVICE_CLEAN_PASS_H_
#define KORVEX_BACKUP_SERVICE_CLEAN_PASS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "backup_service/backup_log.h"
#include "backup_service/backup_services.h"
#include "backup_service/history_levels.h"
#include "backup_service/source_identity.h"
#include "platform/file_system.h"

namespace korvex {

class CleanPass {
 public:
  // `check_cancel` throws to end the pass. `log` may be null.
  CleanPass(const BackupServices& services, HistoryLevels& history,
            BackupLog* log, std::function<void()> check_cancel);

  // Calls `each(backup_folder, live_folder)` for every folder in the letter
  // folder of `drive_root` ("C:\" gives R\C); false when there is none.
  bool ForEachTopFolder(const std::wstring& drive_root,
                        const std::function<void(const std::wstring&,
                                                 const std::wstring&)>& each);

  // Cleans one folder of the backup below R and its place in every level
  // that exists, up to the maximum.
  bool CleanAcrossLevels(const std::wstring& backup_folder,
                         const std::wstring& live_folder);

 private:
  // Whether the live folder lies below a recorded source root that is still
  // what was backed up; logs why not.
  // `below` tells whether recorded roots lie below it.
  bool SourceRootHolds(const std::wstring& live_folder, bool* below);
  // Opens `relative` (components below R) from `start`, each component
  // without following a link; logs a link.
  std::unique_ptr<Folder> OpenBelow(std::unique_ptr<Folder> start,
                                    std::wstring_view relative);
  // Cleans the open backup folder against the live folder; `gone` when the
  // live folder was shown to be gone; `proven` when it lies in a recorded
  // source root that still holds.
  void CleanFolder(Folder& backup, const std::wstring& live_path, bool gone,
                   bool proven);
  void Note(std::wstring_view path, std::wstring_view why);

  const BackupServices& services_;
  HistoryLevels& history_;
  BackupLog* log_;
  std::function<void()> check_cancel_;
  std::wstring backup_root_;
  std::map<std::wstring, SourceIdentity> roots_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_CLEAN_PASS_H_
