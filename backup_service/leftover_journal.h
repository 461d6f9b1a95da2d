// LeftoverJournal: keeps the pending-cleanup list (pending_cleanup_file.h)
// for the backup runs of one service.
//
// A run notes a backup folder before the first file that a kill could leave
// behind appears in it: before the first copy is staged into it, and
// before a full rotation first moves a version aside in a level folder.
// Each note is one line appended to the list and pushed to the device, so
// that it is there whatever happens next; a folder is noted once per walk,
// which keeps the cost at a few calls per folder, not per file. When a
// root has been walked to its end, everything it noted is taken off the
// list, except the folders where something could not be removed: its
// lines are the end of the list, so the list is cut back to where they
// began and the kept ones are written again. Nothing is held per folder
// noted, so memory does not grow with the tree. A run that is killed, cancelled
// or fails leaves its lines; the next run, clean or trim starts by working them
// off (WorkOff).
//
// The object is used by the backup thread only.
#ifndef KORVEX_BACKUP_SERVICE_LEFTOVER_JOURNAL_H_
#define KORVEX_BACKUP_SERVICE_LEFTOVER_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup_service/leftover_sweep.h"
#include "backup_service/pending_cleanup_file.h"
#include "platform/file_system.h"

namespace korvex {

class LeftoverJournal {
 public:
  // `data_folder` is the service data folder; empty: nothing is listed.
  // `files` must outlive the journal.
  LeftoverJournal(FileSystem& files, std::wstring data_folder);
  ~LeftoverJournal();
  LeftoverJournal(const LeftoverJournal&) = delete;
  LeftoverJournal& operator=(const LeftoverJournal&) = delete;

  // Sweeps the folder of every line (leftover_sweep.h) and rewrites the
  // list with the lines whose drive is not there now. A list that cannot be
  // read is left as it is and nothing is swept. Appends a text for the
  // run's journal to *notes for each line refused and for an unreadable
  // list.
  // Only lines whose root `is_backup_root` takes are swept.
  void WorkOff(const BackupRootCheck& is_backup_root,
               std::vector<std::wstring>* notes);

  // A root's walk begins: nothing is noted for it yet.
  void BeginRoot();
  // Lists a folder of the root being walked; returns 0, or -1 when the
  // line could not be written (the walk goes on: a folder also
  // loses what earlier copies left at its next copy).
  int Note(const PendingFolder& folder);
  // The leftover of a folder noted in this root could not be removed: its
  // line stays.
  void Keep(const PendingFolder& folder);
  // The root's walk reached its end: its lines go, but for the kept ones.
  void EndRoot();

 private:
  // Opens the list for appending, first replacing a list that could not
  // be read, so that every line appended can be read back.
  bool OpenForAppend();

  FileSystem& files_;
  std::wstring data_folder_;
  std::unique_ptr<File> append_;
  // The last read found a list that is no list.
  bool unreadable_ = false;
  // Where this root's lines begin in the list; -1 before the first.
  int64_t root_start_ = -1;
  std::vector<PendingFolder> kept_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_LEFTOVER_JOURNAL_H_
