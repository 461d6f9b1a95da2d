// SyncEngine: every change that the folder sync makes to files. It maps PC
// paths to the drive and back (sync_paths.h), tells what is left out
// (skip_code.h), copies through the staging folder onto the drive and back
// onto the PC in groups (copy_group.h), deletes drive copies, makes folder
// levels and clears the staging folder. What to do is the callers'
// decision: the two-way pass and the change watcher.
//
// The drive and people's folders are places that others can write, and the
// program may run as root:
// - PC paths are worked on only at or below an entry that UseEntries
//   accepted, and everything below an entry's folder is reached from that
//   folder held open, never through a link in any component. The entry's
//   folder itself must be a real folder; the components above it resolve
//   as configured.
// - Drive paths are reached from the drive's root without a link anywhere
//   below it, and only inside the sync folder.
// - A folder made on the PC takes the owner, group and mode of the folder
//   it is made in; a file copied onto the PC takes those of the file it
//   replaces, or the owner and group of its folder (CopyAccess::kPlace).
//
// Read-only is put back only where it was: the retries of a replacing move,
// a copy onto the PC and a delete clear it for the retry and restore the
// target's earlier state, never making a writable file read-only.
//
// One thread uses an engine (the program's main thread); the stop flag may
// be raised by any.
#ifndef KORVEX_SYNC_SYNC_ENGINE_H_
#define KORVEX_SYNC_SYNC_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/path_rules.h"
#include "platform/file_system.h"
#include "sync/entry_check.h"
#include "sync/planned_copy.h"
#include "sync/sync_paths.h"

namespace korvex {

// Called before a copy from the drive replaces an existing PC file, with
// the file's folder, its name and what it is now; kErrorSuccess lets the
// copy replace it, anything else leaves it as it is. The pass keeps the old
// version in its owner's trash here.
using KeepReplacedFile = std::function<Win32Error(
    Folder& folder, std::wstring_view name, const FindData& file)>;

// What became of a rename handed on to the drive.
enum class DriveRename {
  kRenamed,      // the drive copy has the new name
  kNoDriveCopy,  // the old name had no drive copy: nothing was done
  kOldRemoved,   // the new name is left out (or hidden): the old copy went
  kLeftOut,      // nothing to do: the new name is gone or maps nowhere
  kFailed,       // the system refused; the error tells why
};

struct DriveRenameResult {
  DriveRename outcome = DriveRename::kFailed;
  Win32Error error = kErrorSuccess;
};

struct RefusedEntry {
  std::wstring entry;
  EntryRefusal reason = EntryRefusal::kNone;
};

class SyncEngine {
 public:
  // `files` must outlive the engine; `stop` (may be null) stops copies
  // between and inside files when raised.
  SyncEngine(FileSystem& files, SyncLayout layout, const CopyCancelFlag* stop);

  FileSystem& files() { return files_; }
  const SyncPaths& paths() const { return paths_; }
  const SyncLayout& layout() const { return paths_.layout(); }
  bool Stopped() const { return stop_ != nullptr && stop_->load() != 0; }
  const CopyCancelFlag* stop() const { return stop_; }

  void set_keep_replaced(KeepReplacedFile keep) {
    keep_replaced_ = std::move(keep);
  }
  const KeepReplacedFile& keep_replaced() const { return keep_replaced_; }

  // --- Entries --------------------------------------------------------
  // Checks the entries (entry_check.h) and keeps those that pass as the
  // only places on the PC that the engine works in. Returns the others.
  std::vector<RefusedEntry> UseEntries(const std::vector<std::wstring>& entries,
                                       const PathRules& rules);
  const std::vector<std::wstring>& entries() const { return entries_; }
  // The accepted entry that holds `pc_path` (the outermost one); null for
  // none.
  const std::wstring* EntryOf(std::wstring_view pc_path) const;
  // Whether a path lies in the drive's sync folder.
  bool OnDrive(std::wstring_view path) const;

  // --- Mapping (sync_paths.h) -------------------------------------------
  bool UnderMyDocuments(std::wstring_view pc_path) const {
    return paths_.UnderMyDocuments(pc_path);
  }
  std::wstring DriveTargetPath(std::wstring_view pc_path, bool m) const {
    return paths_.DriveTargetPath(pc_path, m);
  }
  std::wstring PcSourcePath(std::wstring_view drive_path,
                            wchar_t letter) const {
    return paths_.PcSourcePath(drive_path, letter);
  }

  // --- Filters ----------------------------------------------------------
  // A real folder (not a link to one).
  bool IsFolder(std::wstring_view path);
  // The code of the path's last component and attributes (none when they
  // cannot be read).
  int SkipCodeOfPath(std::wstring_view path);
  // False when an existing folder level above the path is hidden or cannot
  // be read. Levels are the prefixes that end at a backslash at or after
  // position start + 1 (4 skips the drive root); the path's own last
  // component is not looked at.
  bool NoHiddenAncestor(std::wstring_view path, size_t start = 4);
  // Whether the volume of `target` has `size` bytes free: the new copy is
  // written beside the old one, so the old one's size does not count.
  bool HasRoomFor(uint64_t size, std::wstring_view target);

  // --- Operations ---------------------------------------------------------
  // One PC file or folder onto the drive, through the staging folder, as a
  // group of one (copy_group.h).
  CopyResult CopyToDrive(std::wstring_view pc_path);
  // One drive file onto the PC, as a group of one.
  CopyResult CopyToPc(std::wstring_view drive_path, std::wstring_view pc_path);
  // Deletes the drive copy of a PC path (a file, or a folder with
  // everything in it), unless a folder above the PC path is hidden or the
  // path maps onto the drive's own folders (then 0). kErrorFileNotFound
  // when there is no drive copy.
  Win32Error DeleteFromDrive(std::wstring_view pc_path, bool m);
  // Gives the drive copy of `old_pc_path` the place of `new_pc_path` at
  // once, as the PC did. An existing drive file at the new place is
  // replaced when both are files (a program saving through a temporary and
  // a rename); a folder there is not. Missing levels above the new place
  // are made.
  DriveRenameResult RenameOnDrive(std::wstring_view new_pc_path,
                                  std::wstring_view old_pc_path);
  // Empties the staging folder except its ".colstatus" file.
  void ClearStaging();
  // Each makes the missing levels of a folder, each level taking the owner,
  // group and mode of the one it is made in, and may hand back the folder
  // opened. A folder in the drive's sync folder ("E:\KorSync\a\b"):
  Win32Error CreateDriveFolders(std::wstring_view drive_folder,
                                std::unique_ptr<Folder>* made = nullptr);
  // A folder in the staging folder, by the rest after it ("\a\b"):
  Win32Error CreateStagingFolders(std::wstring_view remainder,
                                  std::unique_ptr<Folder>* made = nullptr);
  // A PC folder at or below an accepted entry (the entry itself too):
  Win32Error CreatePcFolders(std::wstring_view pc_folder,
                             std::unique_ptr<Folder>* made = nullptr);
  // Removes the empty folder levels of a staging path's rest ("\a\b\x"
  // removes ...\a\b, then ...\a), deepest first, stopping at the first
  // that stays.
  void RemoveStagingFolders(std::wstring_view remainder);
  // Sets or clears read-only, keeping the other attributes.
  Win32Error SetReadOnly(std::wstring_view path, bool on);

  // --- Folders reached without links ----------------------------------------
  // A folder in the drive's sync folder (the staging folder included).
  Win32Error OpenDriveFolder(std::wstring_view drive_folder,
                             std::unique_ptr<Folder>* folder);
  // A PC folder at or below an accepted entry.
  Win32Error OpenPcFolder(std::wstring_view pc_folder,
                          std::unique_ptr<Folder>* folder);
  // The folder that holds `path` (drive or PC, as above) and the path's
  // last component. For an entry's own folder, the folder above it as
  // configured.
  Win32Error OpenParent(std::wstring_view path, std::unique_ptr<Folder>* folder,
                        std::wstring* name);

  // The status file touched for the length of a copy onto the drive.
  std::unique_ptr<File> TouchStatus();

 private:
  // Opens the drive's root folder (the first three characters of the sync
  // folder) without links.
  Win32Error OpenDriveRoot(std::unique_ptr<Folder>* root);

  FileSystem& files_;
  SyncPaths paths_;
  const CopyCancelFlag* stop_;
  KeepReplacedFile keep_replaced_;
  std::vector<std::wstring> entries_;
};

// Deletes the entry `name` of `folder` whose attributes are `attributes`;
// a read-only one is tried again with the attribute cleared and gets it
// back when it still cannot go.
Win32Error DeleteKeepingReadOnly(Folder& folder, std::wstring_view name,
                                 uint32_t attributes);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_ENGINE_H_
