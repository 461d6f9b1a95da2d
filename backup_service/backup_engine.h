// BackupEngine: every file-system operation of a backup as a virtual
// operation, for the service's one backup object (BackupJob derives from
// it and supplies the run over the backup set).
//
// For one root of the backup set the calls go BackupFolder -> WalkFolder ->
// ProcessEntry per entry -> WalkFolder (folders, depth first) or
// ProcessFile -> CopyOneFile -> RotateHistory / RestoreHistory. The walk
// holds the source folder it lists and the matching backup folder open
// (WalkPair) and names every file by its entry in them: nobody who can
// write on either side can steer a copy through a link. The backup root,
// History and the folders down to a root's destination are opened from
// the drive's own folder without following a link; a link there refuses
// the root with its log line. The source root is opened as its owner
// made it; below it no link is followed, and a file that is no longer the
// file listed is refused as access denied. A file is
// copied when its backup copy is missing, when the source is newer by at
// least a second (two on a volume that keeps times in 2-second steps), or,
// when the times agree that closely, when the sizes differ; a backup copy
// newer than its source is kept. The version a copy replaces moves into the
// history levels (history_levels.h), but only once the new content is
// complete under its temporary name: a copy that fails, a full disk and a
// cancel leave the backup copy and every level as they were.
//
// The walk never enters the destination's own backup root or the root's
// destination folder (a source that contains the drive, under any letter:
// compared as objects, not as text), the host's system views (/proc, /sys,
// /dev, /run), links, temporary copies, hidden, system or offline entries.
//
// The clean pass (clean_pass.h) deletes the backup files whose live file is
// provably gone; it has a walk of its own over folders held open.
//
// The object is used by one thread; RequestCancel may be called from any.
// Cancellation travels as CCancelExeption, which the run and the clean
// pass catch.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_ENGINE_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/backup_log.h"
#include "backup_service/backup_services.h"
#include "backup_service/backup_set.h"
#include "backup_service/history_levels.h"
#include "backup_service/leftover_journal.h"
#include "backup_service/level_folders.h"
#include "backup_service/progress_tracker.h"
#include "backup_service/result_code.h"
#include "platform/file_system.h"

namespace korvex {

// Times closer than this count as the same (100-ns units): one second.
inline constexpr FileTime kSameTimeWindow = 10'000'000;

// One folder of a backup walk: the source folder listed and its backup
// folder, held open, with their paths for the log, and the backup folder's
// place at every history level.
struct WalkPair {
  Folder& source;
  const std::wstring& source_path;
  Folder& destination;
  const std::wstring& destination_path;
  LevelChain& levels;
  // Whether files made in the backup folder start compressed.
  bool compressed = false;
  // The pending-cleanup notes of the backup folder and of its place at the
  // level where full rotations drop versions (see leftover_journal.h).
  int copy_note = kNotNoted;
  int drop_note = kNotNoted;
  // The line of the drop note, for LeftoverJournal::Keep.
  PendingFolder drop_line{};

  static constexpr int kNotNoted = -2;
};

class BackupEngine {
 public:
  // Leaves the log, the progress tracker and the history to the derived
  // class.
  explicit BackupEngine(BackupServices services);
  virtual ~BackupEngine();

  BackupEngine(const BackupEngine&) = delete;
  BackupEngine& operator=(const BackupEngine&) = delete;

  // Chooses the destination that the next settings or clean request
  // serves; none keeps the last one. The base does nothing.
  virtual bool SelectDevice(std::optional<std::wstring_view> destination);
  // The clean pass over every fixed drive for the selected destination.
  virtual bool CleanAllDrives();
  // One complete backup.
  virtual bool Run() = 0;
  // Ends a run that never reached its end (the service ended during it, or
  // it threw): clears what says a run is under way and records the run as
  // failed. True when there was such a run. The base finds none.
  virtual bool CloseInterruptedRun();
  // Removes the history levels above the maximum (every level with `all`).
  virtual bool TrimHistory(bool all);
  virtual void SetRemoveAll();
  virtual int32_t TakeRemoveAll();
  // Tells the run about a result: a log line with `write_log`, a failing
  // device with `set_error`. The base does nothing.
  virtual void Report(ResultCode code, std::wstring_view source,
                      std::wstring_view destination, bool set_error,
                      bool write_log);
  // One source folder into one destination folder; always true.
  virtual bool BackupFolder(const std::wstring& source,
                            const std::wstring& destination,
                            const BackupRoot& root);
  // One folder level of a backup, both folders held open.
  virtual void WalkFolder(WalkPair& pair, const BackupRoot& root);
  // Decides about one listed file of a backup and copies it when needed.
  virtual ResultCode ProcessFile(WalkPair& pair, const FindData& data);
  // One directory entry of a folder a backup walks.
  virtual void ProcessEntry(WalkPair& pair, const FindData& data,
                            const BackupRoot& root);
  // Copies a listed file over its backup copy, keeping the replaced
  // version.
  virtual ResultCode CopyOneFile(WalkPair& pair, const FindData& data,
                                 bool destination_exists);
  // Shifts the versions of the backup copy `name` one level down into
  // level n; the shift is kept until the new copy is in place or
  // RestoreHistory.
  virtual bool RotateHistory(WalkPair& pair, std::wstring_view name, int n);
  // Undoes the last shift exactly (whatever n); true when nothing was left
  // to undo or everything went back.
  virtual bool RestoreHistory(WalkPair& pair, std::wstring_view name, int n);
  // Whether a destination's drive answers. The base says yes.
  virtual bool CheckDestination(std::wstring_view destination);
  // The clean pass for one fixed drive ("C:\").
  virtual bool CleanDrive(const std::wstring& drive_root);
  // The clean pass for one backup folder in the backup and every level.
  virtual bool CleanAcrossLevels(const std::wstring& backup_folder,
                                 const std::wstring& live_folder);

  // Asks the walk to stop at its next checkpoint; any thread.
  void RequestCancel();
  // Consumes a cancel request and throws CCancelExeption for it.
  void CheckCancel();
  // Consumes a cancel request into the copy's cancel flag; true when there
  // was one.
  bool PollCopyCancel();
  // The progress routine of every copy.
  CopyProgressAnswer CopyProgressRoutine(uint64_t total_bytes,
                                         uint64_t transferred);

  int32_t clean_mode() const { return clean_mode_; }
  const ProgressTracker* progress() const { return progress_.get(); }
  HistoryLevels* history() const { return history_.get(); }
  BackupLog* log() const { return log_.get(); }

 protected:
  // Pushes what this run wrote to each destination volume to its device,
  // once per volume; a volume that cannot be flushed fails its device.
  void FlushDestinations();
  // Forgets the destinations written so far without flushing them.
  void ForgetDestinations() { unflushed_.clear(); }
  // Removes what interrupted runs left in the backup folders on the
  // pending-cleanup list, logging the lines it refuses; only folders below
  // the backup roots that `is_backup_root` takes are touched.
  void WorkOffLeftovers(const BackupRootCheck& is_backup_root);

  BackupServices services_;
  std::unique_ptr<BackupLog> log_;
  std::unique_ptr<ProgressTracker> progress_;
  int32_t clean_mode_ = 0;
  std::unique_ptr<HistoryLevels> history_;
  // None: no folder is listed for cleanup.
  std::unique_ptr<LeftoverJournal> leftovers_;
  std::atomic<int32_t> cancel_request_{0};
  CopyCancelFlag copy_cancel_{0};

 private:
  // What the walk of one root needs to know about its destination.
  struct RootTarget {
    std::wstring backup_root;  // R, "E:\Korvex backup\PC1"
    uint64_t volume_serial = 0;
    uint64_t file_index = 0;
    // The root's destination folder, which the walk never enters either.
    uint64_t destination_volume = 0;
    uint64_t destination_index = 0;
    // Times closer than this are the same time on this volume.
    FileTime same_time_window = kSameTimeWindow;
    // R and its levels, held open; none when R or History could not be
    // had without a link (then nothing is written below R).
    std::unique_ptr<Folder> root;
    std::unique_ptr<LevelFolders> levels;
  };

  void PrepareRootTarget();
  // The backup of one root of the set.
  void BackupRootFolder(const std::wstring& source,
                        const std::wstring& destination,
                        const BackupRoot& root);
  // Opens or makes the backup folder of a source folder being entered;
  // false (with the log line) when it cannot be had without a link.
  bool OpenBackupFolder(WalkPair& parent, const FindData& data,
                        const std::wstring& source,
                        const std::wstring& destination, Folder& source_folder,
                        std::unique_ptr<Folder>* folder);
  // The checks of a source folder before it is walked, with their lines;
  // false when it is left alone.
  bool AcceptSourceFolder(const std::wstring& source,
                          const std::wstring& destination,
                          const BackupRoot& root);
  // Whether the walk must leave a source folder alone: the destination's
  // own backup root, or a system view of the host. `data` describes it;
  // `crossing` asks for the volume check.
  bool IsExcludedFolder(const std::wstring& path, const FindData& data,
                        bool crossing);
  bool SameTimeAndSize(const FindData& source, const FindData& backup) const;
  // Marks the device failed and maps a copy's error to its result.
  ResultCode CopyFailed(Win32Error error);
  void RememberWritten();
  // Lists the backup folder of `pair` for cleanup before the first copy
  // into it, and its place at `drop_level` before a version is first moved
  // aside there (none below 2).
  void NoteLeftovers(WalkPair& pair, int drop_level);

  CopyProgress copy_progress_;
  RootTarget target_;
  // The pending shift of the copy in progress.
  HistoryRotation rotation_;
  // Depth of the folder being walked below the root (0 = the root) and the
  // volume it lies on.
  int walk_depth_ = 0;
  uint64_t walk_volume_ = 0;
  // The folders of the root being walked where the walk went onto another
  // file system.
  std::vector<std::wstring> mounts_crossed_;
  // Destination drive -> a path on it, for the volumes written since the
  // last flush.
  std::map<std::wstring, std::wstring> unflushed_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_ENGINE_H_
