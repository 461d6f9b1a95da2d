// The two-way pass: brings the PC folders of the sync table and their
// copies on the drive into agreement, once at start-up before the watchers
// take over, or once on request.
//
// For every entry it scans the drive copy against the PC, then the PC
// folder against the drive, and decides per file:
//
//   PC                    drive                  outcome
//   file                  missing                ask 4; copy to the drive
//   missing               file                   ask 3; copy to the PC
//   newer by more than 2s file                   ask 1; copy to the drive
//   file                  newer by more than 2s  ask 2; copy to the PC
//   times within 2 s                             nothing
//   left out (SkipCode)   any                    drive copy removed at once
//   any                   left out               drive file ignored
//
// The 2 seconds absorb the 2-second times of FAT volumes, rounded either
// way. Nothing is ever deleted on the PC. The copies are queued and then
// run in flushed groups (copy_group.h) while the progress is published
// (pass_progress.h).
//
// What the pass adds to keep people's files safe:
// - Each operation carries its target as planned; a target that changed
//   meanwhile (saved while a question waited) is left alone and counted.
// - Before a drive copy replaces an existing PC file, the PC file goes to
//   its owner's trash; when no trash takes it, it is not replaced.
// - Before each question, after each failed operation and after each copy
//   onto the PC whose drive file has gone, the pass looks whether the
//   drive's configuration file is still there; when it is not, the drive
//   has gone and the pass stops as on a stop request, leaving the progress
//   below 100.
// - A drive folder that is itself left out, or whose PC folder is, is not
//   scanned; nothing is copied onto the PC below a hidden folder.
// - Only regular files and real folders take part; links are never
//   followed, pipes and devices are passed over. Every folder is reached
//   from its entry's folder (or the drive's root) without a link.
// - Letter case: the counterpart of a name is the entry of the same name in
//   the other side's folder, else the one entry that differs only in case;
//   a drive name is then renamed to the PC's spelling, so a drive file never
//   lands beside a PC file spelled differently. Two names of one PC folder
//   that differ only in case are both left alone and reported: on the drive
//   they would be one file.
// - The scans walk with a stack of folders, not by recursion, and hold one
//   folder's listing at a time.
//
// The stop flag is the run's (the engine's and the manager's): it is looked
// at after every entry and every operation, and stops questions and copies.
#ifndef KORVEX_SYNC_TWO_WAY_PASS_H_
#define KORVEX_SYNC_TWO_WAY_PASS_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/named_objects.h"
#include "platform/trash.h"
#include "sync/answer_flags.h"
#include "sync/folder_listing.h"
#include "sync/folder_questions.h"
#include "sync/manager_application.h"
#include "sync/pass_progress.h"
#include "sync/pass_report.h"
#include "sync/sync_engine.h"
#include "sync/sync_op_queue.h"
#include "sync/sync_registry.h"

namespace korvex {

// A file counts as newer only when its last-write time exceeds the other
// side's by more than this (100-ns units).
inline constexpr FileTime kNewerBy = 20'000'000;
bool IsNewer(FileTime time, FileTime than);

class TwoWayPass {
 public:
  // What the pass works with; every reference must outlive the pass. The
  // engine's entries (SyncEngine::UseEntries) are the folders it may work
  // in; its stop flag is the run's.
  struct Services {
    SyncEngine& engine;
    SyncRegistry& registry;
    ManagerApplication& manager;
    NamedObjects& objects;
    Trash& trash;
    Clock& clock;
  };
  // Whether the drive is still there: its configuration file exists.
  using DrivePresent = std::function<bool()>;

  // `flags` are the run's answer flags, kept across passes; `observer` may
  // be null.
  TwoWayPass(Services services, AnswerFlags& flags, DrivePresent drive_present,
             PassObserver* observer = nullptr);

  // Plans over `entries` (the table's, in order; those the engine did not
  // accept are passed over: the caller reports them), then runs the queue.
  // In both modes every operation runs exactly once and the progress ends
  // at 100 unless a stop or the drive's going came first.
  const PassReport& Run(PassMode mode,
                        const std::vector<std::wstring>& entries);

  // The steps of Run.
  void Plan(const std::vector<std::wstring>& entries);
  // Drive -> PC decisions below the drive folder `drive_folder`, whose PC
  // counterpart has the drive letter `letter`.
  void ScanDriveSide(const std::wstring& drive_folder, wchar_t letter);
  // PC -> drive decisions below the PC folder `pc_folder`.
  void ScanPcSide(const std::wstring& pc_folder);
  void ExecuteOps();

  const SyncOpQueue& queue() const { return queue_; }
  const PassReport& report() const { return report_; }

 private:
  bool Stopped() const;
  // The question `prompt` about a file of the folder `questions` is about;
  // true when the file is copied.
  bool Ask(FolderQuestions& questions, PromptSwitch prompt);
  // Looks whether the drive is still there after something failed.
  bool DriveStillThere();
  void Queue(SyncOp op);
  void RemoveDriveCopy(const std::wstring& pc_path);
  // Renames the drive entry `from` of `folder` to `to`, which differs only
  // in letter case; true when the entry now has that name (also on a drive
  // whose file system ignores case).
  bool AlignDriveName(Folder& folder, const FindData& from,
                      const std::wstring& to);
  void Ignore(const std::wstring& pc_path, PassIgnored why);
  void Account(const SyncOp& op, const CopyResult& result);
  void Notify();

  Services services_;
  AnswerFlags& flags_;
  DrivePresent drive_present_;
  PassObserver* observer_;
  PassProgress progress_;
  SyncOpQueue queue_;
  PassReport report_;
  bool drive_gone_ = false;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_TWO_WAY_PASS_H_
