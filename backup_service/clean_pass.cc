/*
 * Deletes backup copies of live files shown to be gone, for one destination root R, in R's main
 * tree and in each History level up to the maximum. The engine builds a fresh CleanPass per drive
 * or folder, with a cancel checkpoint that throws. CleanAcrossLevels must run SourceRootHolds
 * before CleanFolder: that call fills roots_, which CleanFolder uses to decide whether a folder is
 * proven. Backup folders are reached only by opening one component at a time from folders already
 * held open.
 */
#include "backup_service/clean_pass.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup_service/backup_engine.h"
#include "backup_service/leftover_sweep.h"
#include "fileops/path_text.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kHistoryName = L"History";

constexpr std::wstring_view kLinkInBackupTree =
    L"Not cleaned: a link stands in the backup tree";
constexpr std::wstring_view kNoRecord =
    L"Not cleaned: no record of the folder that was backed up";
constexpr std::wstring_view kNotTheSameSource =
    L"Not cleaned: the source is not the folder that was backed up";
constexpr std::wstring_view kEmptySource =
    L"Not cleaned: the source folder is empty";

// Backup entries with any of these attributes are never deleted or walked into.
constexpr uint32_t kSkippedAttributes =
    kFileAttributeHidden | kFileAttributeSystem | kFileAttributeOffline;

// The entries of an open folder; false when it cannot be listed. An empty
// folder lists as empty.
bool ListFolder(Folder& folder, std::vector<FindData>* entries) {
  FindData entry;
  std::unique_ptr<FindHandle> search;
  const Win32Error error = folder.List(&search, &entry);
  // A first List that finds nothing means an empty folder, not a failure: true with no entries.
  if (error == kErrorFileNotFound) return true;
  if (error != kErrorSuccess) return false;
  // The first entry comes from List itself, so the loop checks for more only after storing it.
  do {
    entries->push_back(entry);
  } while (search->FindNext(&entry) == kErrorSuccess);
  return true;
}

}  // namespace

CleanPass::CleanPass(const BackupServices& services, HistoryLevels& history,
                     BackupLog* log, std::function<void()> check_cancel)
    : services_(services),
      history_(history),
      log_(log),
      check_cancel_(std::move(check_cancel)),
      backup_root_(history.BackupRootPath()) {}

void CleanPass::Note(std::wstring_view path, std::wstring_view why) {
  if (log_ != nullptr) log_->LogNote(path, why, backup_root_);
}

bool CleanPass::ForEachTopFolder(
    const std::wstring& drive_root,
    const std::function<void(const std::wstring&, const std::wstring&)>& each) {
  // With no backup root, nothing is walked and the call fails.
  if (backup_root_.empty()) return false;
  // "C:\" gives the letter folder "C".
  std::wstring letter = drive_root;
  std::erase(letter, L':');
  std::erase(letter, L'\\');
  const std::wstring base = backup_root_ + L"\\" + letter;
  std::unique_ptr<Folder> folder;
  const Win32Error error =
      services_.files.OpenFolderWithoutLinks(base, &folder);
  // A refused open without links is taken as a link standing there. It is logged, and any error
  // ends the call.
  if (error == kErrorAccessDenied) Note(base, kLinkInBackupTree);
  if (error != kErrorSuccess) return false;

  std::vector<FindData> entries;
  if (!ListFolder(*folder, &entries)) return false;
  // The entries are copied first, so this handle is released before each callback reopens the tree
  // from R.
  folder.reset();
  for (const FindData& entry : entries) {
    if ((entry.attributes & kFileAttributeDirectory) == 0 ||
        (entry.attributes & kFileAttributeReparsePoint) ||
        IsLeftoverName(entry.name)) {
      continue;
    }
    each(JoinPath(base, entry.name), JoinPath(drive_root, entry.name));
  }
  return true;
}

bool CleanPass::SourceRootHolds(const std::wstring& live_folder, bool* below) {
  // roots_ is reread on every call and stays in use by CleanFolder afterwards.
  roots_ = ReadSourceIdentities(services_, history_);
  *below = false;
  bool covered = false;
  for (const auto& [root, recorded] : roots_) {
    // Example: recorded root C:\Data\Sub with live folder C:\Data sets below but not covered, so
    // only the way down to Sub may be walked.
    if (IsSameOrBelow(root, live_folder) && root.size() > live_folder.size()) {
      *below = true;
    }
    // Every recorded root covering the live folder must still match. One mismatch fails the whole
    // call, even if others match.
    if (!IsSameOrBelow(live_folder, root)) continue;
    covered = true;
    SourceIdentity now;
    if (!CurrentSourceIdentity(services_.files, root, &now) ||
        !(now == recorded)) {
      Note(root, kNotTheSameSource);
      return false;
    }
  }
  // The note is written only when no recorded root lies at, above or below the folder.
  if (!covered && !*below) Note(live_folder, kNoRecord);
  return covered;
}

std::unique_ptr<Folder> CleanPass::OpenBelow(std::unique_ptr<Folder> start,
                                             std::wstring_view relative) {
  std::unique_ptr<Folder> folder = std::move(start);
  // A failed open leaves folder null, which ends the loop and returns null. Empty components, as
  // from a doubled backslash, are skipped.
  while (folder && !relative.empty()) {
    const size_t slash = relative.find(L'\\');
    const std::wstring_view name = relative.substr(0, slash);
    relative = slash == std::wstring_view::npos ? std::wstring_view()
                                                : relative.substr(slash + 1);
    if (name.empty()) continue;
    std::unique_ptr<Folder> next;
    const Win32Error error = folder->OpenFolder(name, &next);
    if (error == kErrorAccessDenied) {
      Note(JoinPath(folder->path(), std::wstring(name)), kLinkInBackupTree);
    }
    folder = std::move(next);
  }
  return folder;
}

bool CleanPass::CleanAcrossLevels(const std::wstring& backup_folder,
                                  const std::wstring& live_folder) {
  // The folder must lie strictly below R. Example: R\C\Data gives relative "C\Data".
  if (backup_root_.empty() || !IsSameOrBelow(backup_folder, backup_root_) ||
      backup_folder.size() <= backup_root_.size() + 1) {
    return false;
  }
  const std::wstring relative = backup_folder.substr(backup_root_.size() + 1);
  bool below = false;
  const bool holds = SourceRootHolds(live_folder, &below);
  // Not covered and no roots below: nothing is deleted, yet the call counts as done.
  if (!holds && !below) return true;

  std::unique_ptr<Folder> root;
  Win32Error error =
      services_.files.OpenFolderWithoutLinks(backup_root_, &root);
  if (error == kErrorAccessDenied) Note(backup_root_, kLinkInBackupTree);
  if (error != kErrorSuccess) return false;
  if (std::unique_ptr<Folder> backup = OpenBelow(std::move(root), relative)) {
    // gone is false, so the live folder is always listed before anything in the backup goes.
    CleanFolder(*backup, live_folder, false, holds);
  }

  // The levels that exist, from one listing of History: a maximum of
  // millions costs nothing when a few levels are there.
  std::unique_ptr<Folder> history;
  error = history_.OpenHistory(&history);
  if (error == kErrorAccessDenied) {
    Note(backup_root_ + L"\\" + std::wstring(kHistoryName), kLinkInBackupTree);
  }
  // Without a History folder, only the main tree is cleaned.
  if (error != kErrorSuccess) return true;
  const int max_level = history_.ReadMax();
  for (const auto& [level, name] : HistoryLevels::ListLevels(*history)) {
    // Levels past the maximum end the loop, so a level beyond histMax is never touched.
    if (level > max_level) break;
    std::unique_ptr<Folder> level_folder;
    error = history->OpenFolder(name, &level_folder);
    if (error == kErrorAccessDenied) {
      Note(JoinPath(history->path(), name), kLinkInBackupTree);
    }
    // A level that cannot be opened is skipped, and the others are still cleaned.
    if (error != kErrorSuccess) continue;
    if (std::unique_ptr<Folder> backup =
            OpenBelow(std::move(level_folder), relative)) {
      CleanFolder(*backup, live_folder, false, holds);
    }
  }
  return true;
}

void CleanPass::CleanFolder(Folder& backup, const std::wstring& live_path,
                            bool gone, bool proven) {
  // A cancel here throws out of the whole recursion. Deletes already done stay done.
  check_cancel_();
  // Not proven and not itself a recorded root: only subfolders that lead to a recorded root are
  // walked.
  if (!proven && roots_.find(live_path) == roots_.end()) {
    // Above every recorded root: nothing here may go, only the way down to
    // the roots below is walked.
    std::vector<FindData> entries;
    if (!ListFolder(backup, &entries)) return;
    for (const FindData& entry : entries) {
      if ((entry.attributes & kFileAttributeDirectory) == 0 ||
          (entry.attributes & kFileAttributeReparsePoint)) {
        continue;
      }
      const std::wstring child = JoinPath(live_path, entry.name);
      bool leads_to_root = false;
      // A child leads to a root when some recorded root is the child itself or lies below it.
      for (const auto& [root, recorded] : roots_) {
        if (IsSameOrBelow(root, child)) leads_to_root = true;
      }
      std::unique_ptr<Folder> sub;
      if (!leads_to_root ||
          backup.OpenFolder(entry.name, &sub) != kErrorSuccess) {
        continue;
      }
      CleanFolder(*sub, child, false, false);
    }
    return;
  }
  // The names the live folder holds now, when it was shown to be there.
  std::set<std::wstring> live_names;
  // For a gone folder the live side is not listed, and every backup entry counts as gone.
  if (!gone) {
    auto recorded = roots_.find(live_path);
    const bool is_root = recorded != roots_.end();
    if (is_root) {
      SourceIdentity now;
      // Roots reached on the way down are checked here. SourceRootHolds checked only the roots
      // covering the top folder.
      if (!CurrentSourceIdentity(services_.files, live_path, &now) ||
          !(now == recorded->second)) {
        Note(live_path, kNotTheSameSource);
        return;
      }
    }
    std::unique_ptr<Folder> live;
    // A live folder that cannot be opened or listed keeps its whole backup.
    if (services_.files.OpenFolder(live_path, &live) != kErrorSuccess) return;
    std::vector<FindData> entries;
    if (!ListFolder(*live, &entries)) return;
    if (entries.empty()) {
      FindData live_info;
      FindData backup_info;
      // Example: live folder written at 100 and backup folder at 200 keeps everything, as an
      // unmounted mount point would. Live at 300 lets its files go.
      if (is_root || live->Info(&live_info) != kErrorSuccess ||
          backup.Info(&backup_info) != kErrorSuccess ||
          live_info.last_write_time <= backup_info.last_write_time) {
        Note(live_path, kEmptySource);
        return;
      }
    }
    for (const FindData& entry : entries) live_names.insert(entry.name);
  }

  std::vector<FindData> entries;
  if (!ListFolder(backup, &entries)) return;
  for (const FindData& entry : entries) {
    if ((entry.attributes & kSkippedAttributes) ||
        (entry.attributes & kFileAttributeReparsePoint) ||
        IsLeftoverName(entry.name)) {
      continue;
    }
    // Being gone is inherited: below a gone folder, every entry is gone.
    const bool entry_gone = gone || !live_names.contains(entry.name);
    if (entry.attributes & kFileAttributeDirectory) {
      std::unique_ptr<Folder> sub;
      if (backup.OpenFolder(entry.name, &sub) != kErrorSuccess) continue;
      // The subfolder is proven, since it lies inside a root that held, or in one already shown
      // gone.
      CleanFolder(*sub, JoinPath(live_path, entry.name), entry_gone, true);
      sub.reset();
      // Goes only when everything in it went.
      if (entry_gone) backup.RemoveFolder(entry.name);
    } else if (entry_gone) {
      // Cancel is checked before each file delete, so a long folder can stop partway.
      check_cancel_();
      backup.DeleteFile(entry.name);
    }
  }
}

// The clean pass's entry points on the engine.

bool BackupEngine::CleanAllDrives() {
  // Progress starts from zero and is published at once, before any drive is walked.
  progress_->Reset();
  progress_->PublishNow();
  clean_mode_ = 1;
  try {
    FileSystem& files = services_.files;
    for (const std::wstring& root : files.GetLogicalDriveStrings()) {
      // Only fixed drives are cleaned. Letters of other types are passed over.
      if (files.GetDriveType(root) == DriveType::kFixed) CleanDrive(root);
    }
  } catch (...) {
    // A cancel, or anything else, ends the pass; what was deleted stays so.
  }
  // Its last state, which the bounded rate may have held back.
  progress_->PublishNow();
  return true;
}

bool BackupEngine::CleanDrive(const std::wstring& drive_root) {
  // Each drive gets a new pass, so source identities are read fresh per drive.
  CleanPass pass(services_, *history_, log_.get(), [this] { CheckCancel(); });
  return pass.ForEachTopFolder(drive_root,
                               [this](const std::wstring& backup_folder,
                                      const std::wstring& live_folder) {
                                 // A single top folder's failure is ignored, and the walk goes on
                                 // to the next.
                                 CleanAcrossLevels(backup_folder, live_folder);
                               });
}

bool BackupEngine::CleanAcrossLevels(const std::wstring& backup_folder,
                                     const std::wstring& live_folder) {
  // This path builds its own pass as well, so it also rereads the recorded source roots.
  CleanPass pass(services_, *history_, log_.get(), [this] { CheckCancel(); });
  return pass.CleanAcrossLevels(backup_folder, live_folder);
}

}  // namespace korvex
