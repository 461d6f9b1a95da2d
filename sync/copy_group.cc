/*
 * Copies a group of planned copies in two phases. First each copy is staged as a temporary: onto
 * the drive in a staging folder below the identity folder, onto the PC next to its target. Then
 * each volume that holds temporaries is flushed once, and only after that is each temporary
 * renamed over its target, once the target has been checked against the plan. GroupRun keeps one
 * group's state: the early-end flag, the status file held open, and the folders made so far.
 * CopyGroup gathers copies up to a file or byte limit, and RunCopies cuts a long list into such
 * groups, mapping results back to the caller's indices.
 */
#include "sync/copy_group.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sync/skip_code.h"

namespace korvex {

namespace {

CopyResult Result(CopyOutcome outcome, Win32Error error = kErrorSuccess) {
  return CopyResult{outcome, error};
}

// A source that could not be looked at: gone is left out, anything else
// failed.
CopyResult SourceUnreadable(Win32Error error) {
  // A source deleted after it was planned is left out, not failed.
  return IsNotFound(error) ? Result(CopyOutcome::kLeftOut)
                           : Result(CopyOutcome::kFailed, error);
}

// What a failed copy tells.
CopyResult CopyFailed(Win32Error error, bool stopped) {
  // An abort counts as a stop only when the engine has stopped; both disk-full codes come back as
  // kNoRoom with kErrorDiskFull.
  if (stopped && error == kErrorRequestAborted) {
    return Result(CopyOutcome::kStopped);
  }
  if (error == kErrorDiskFull || error == kErrorHandleDiskFull) {
    return Result(CopyOutcome::kNoRoom, kErrorDiskFull);
  }
  return Result(CopyOutcome::kFailed, error);
}

// The folder part and the name of a path ("C:\a\x" -> "C:\a", "x").
std::pair<std::wstring, std::wstring> SplitLast(std::wstring_view path) {
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring_view::npos) return {L"", std::wstring(path)};
  return {std::wstring(path.substr(0, slash == 2 ? 3 : slash)),
          std::wstring(path.substr(slash + 1))};
}

// One copy written and waiting for its rename.
struct Pending {
  size_t index = 0;
  CopyDirection direction = CopyDirection::kToDrive;
  std::unique_ptr<StagedCopy> copy;
  // The folder that holds the target, and for a copy onto the drive the
  // staging folder that holds its temporary.
  std::shared_ptr<Folder> target_folder;
  std::shared_ptr<Folder> staging_folder;
  std::wstring name;          // of the target, and of the staged copy
  std::wstring staging_rest;  // the staged copy's path below staging
  PlannedTarget planned;

  // A copy onto the PC has no staging folder, so its temporary sits in the target's own folder.
  Folder& written_in() {
    return staging_folder ? *staging_folder : *target_folder;
  }
};

class GroupRun {
 public:
  explicit GroupRun(SyncEngine& engine) : engine_(engine) {}

  std::vector<CopyResult> Run(const std::vector<PlannedCopy>& copies,
                              const BeforeCopy& before_each,
                              const AfterEarlyEnd& after_early_end) {
    // Every result starts as kStopped, so copies that a halt keeps from being staged report a
    // stop.
    std::vector<CopyResult> results(copies.size(),
                                    Result(CopyOutcome::kStopped));
    std::vector<Pending> pending;
    for (size_t i = 0; i < copies.size(); ++i) {
      if (Halted()) break;
      if (before_each) before_each(i);
      Pending staged;
      staged.index = i;
      staged.direction = copies[i].direction;
      std::optional<CopyResult> done =
          copies[i].direction == CopyDirection::kToDrive
              ? StageToDrive(copies[i], &staged)
              : StageToPc(copies[i], &staged);
      if (done) {
        results[i] = *done;
        // A result reached before staging goes to the callback. A false answer halts the group: no
        // later copy is staged, and the staged ones are dropped.
        if (after_early_end && !after_early_end(i, *done)) ended_ = true;
      } else {
        pending.push_back(std::move(staged));
      }
    }
    if (Halted()) {
      // Nothing of the group is renamed; no need to flush what goes.
      for (Pending& staged : pending) Drop(staged);
    } else {
      // Every temporary is flushed to its volume before any of them is renamed over a target.
      FlushVolumes(&pending, &results);
    }
    for (Pending& staged : pending) {
      if (!staged.copy) continue;  // dropped by a failed flush
      results[staged.index] = PutInPlace(staged);
    }
    // The status file is released with the group; the next group touches it again.
    status_.reset();
    return results;
  }

 private:
  std::optional<CopyResult> StageToDrive(const PlannedCopy& copy,
                                         Pending* staged) {
    const std::wstring& pc_path = copy.source;
    if (!IsPlainDrivePath(pc_path) || engine_.EntryOf(pc_path) == nullptr) {
      // A path outside every entry is refused as access denied.
      return Result(CopyOutcome::kFailed, kErrorAccessDenied);
    }
    std::unique_ptr<Folder> source_folder;
    std::wstring name;
    Win32Error error = engine_.OpenParent(pc_path, &source_folder, &name);
    if (error != kErrorSuccess) return SourceUnreadable(error);
    FindData source;
    error = source_folder->EntryInfo(name, &source);
    if (error != kErrorSuccess) return SourceUnreadable(error);
    // Copy temporaries and entries that are neither file nor folder are never copied.
    if (IsCopyTemporary(name) || KindOf(source) == EntryKind::kOther) {
      return Result(CopyOutcome::kLeftOut);
    }
    const bool m = engine_.UnderMyDocuments(pc_path);
    if (SkipCode(source) != kSyncedItem) {
      // An item now left out loses its drive copy; the delete's error is not looked at.
      engine_.DeleteFromDrive(pc_path, m);
      return Result(CopyOutcome::kLeftOut);
    }
    if (!engine_.NoHiddenAncestor(pc_path) ||
        engine_.paths().MapsOntoDriveFolders(pc_path, m)) {
      return Result(CopyOutcome::kLeftOut);
    }
    const std::wstring target = engine_.DriveTargetPath(pc_path, m);
    if (KindOf(source) == EntryKind::kFolder) {
      // A folder is made on the drive at once and never waits for a rename.
      error = engine_.CreateDriveFolders(target);
      return error == kErrorSuccess ? Result(CopyOutcome::kFolderMade)
                                    : Result(CopyOutcome::kFailed, error);
    }
    // Room is checked before any folder is made for the copy.
    if (!engine_.HasRoomFor(source.size, target)) {
      return Result(CopyOutcome::kNoRoom, kErrorDiskFull);
    }
    const std::wstring target_folder = SplitLast(target).first;
    error = Made(target_folder, &staged->target_folder,
                 [&](std::unique_ptr<Folder>* made) {
                   return engine_.CreateDriveFolders(target_folder, made);
                 });
    if (error != kErrorSuccess) return Result(CopyOutcome::kFailed, error);
    // The staging folder repeats the remainder's folder part below the identity folder and is
    // cached under that full path.
    staged->staging_rest = engine_.paths().Remainder(pc_path, m);
    const std::wstring staging_rest = SplitLast(staged->staging_rest).first;
    error = Made(engine_.layout().identity_folder + staging_rest,
                 &staged->staging_folder, [&](std::unique_ptr<Folder>* made) {
                   return engine_.CreateStagingFolders(staging_rest, made);
                 });
    if (error != kErrorSuccess) return Result(CopyOutcome::kFailed, error);
    staged->name = name;
    // The target is taken as the caller planned it, or else as it is now; PutInPlace looks again
    // and gives up if it differs.
    staged->planned = copy.planned ? *copy.planned : LookAt(*staged);
    TouchStatus();
    error = staged->staging_folder->StageCopyFrom(
        *source_folder, name, source, name,
        StageOptions{.access = CopyAccess::kSource}, nullptr, engine_.stop(),
        &staged->copy);
    if (error != kErrorSuccess) {
      staged->copy.reset();
      // The staging folders made for this copy are removed again.
      engine_.RemoveStagingFolders(staged->staging_rest);
      return CopyFailed(error, engine_.Stopped());
    }
    return std::nullopt;
  }

  std::optional<CopyResult> StageToPc(const PlannedCopy& copy,
                                      Pending* staged) {
    const std::wstring& drive_path = copy.source;
    const std::wstring& pc_path = copy.target;
    if (!engine_.OnDrive(drive_path) || !IsPlainDrivePath(pc_path) ||
        engine_.EntryOf(pc_path) == nullptr) {
      return Result(CopyOutcome::kFailed, kErrorAccessDenied);
    }
    std::unique_ptr<Folder> source_folder;
    std::wstring source_name;
    Win32Error error =
        engine_.OpenParent(drive_path, &source_folder, &source_name);
    if (error != kErrorSuccess) return SourceUnreadable(error);
    FindData source;
    error = source_folder->EntryInfo(source_name, &source);
    if (error != kErrorSuccess) return SourceUnreadable(error);
    const auto [pc_folder, name] = SplitLast(pc_path);
    // Only regular files come back to the PC.
    if (IsCopyTemporary(source_name) || IsCopyTemporary(name) ||
        KindOf(source) != EntryKind::kFile) {
      return Result(CopyOutcome::kLeftOut);
    }
    const bool m = engine_.UnderMyDocuments(pc_path);
    if (engine_.paths().MapsOntoDriveFolders(pc_path, m)) {
      return Result(CopyOutcome::kLeftOut);
    }
    if (!engine_.HasRoomFor(source.size, pc_path)) {
      return Result(CopyOutcome::kNoRoom, kErrorDiskFull);
    }
    // Nothing is made below a folder the user has hidden.
    if (!engine_.NoHiddenAncestor(pc_path)) {
      return Result(CopyOutcome::kLeftOut);
    }
    error = Made(pc_folder, &staged->target_folder,
                 [&, folder = pc_folder](std::unique_ptr<Folder>* made) {
                   return engine_.CreatePcFolders(folder, made);
                 });
    if (error != kErrorSuccess) return Result(CopyOutcome::kFailed, error);
    staged->name = name;
    staged->planned = copy.planned ? *copy.planned : LookAt(*staged);
    TouchStatus();
    // The temporary is written straight into the target's folder.
    error = staged->target_folder->StageCopyFrom(
        *source_folder, source_name, source, name,
        StageOptions{.access = CopyAccess::kPlace}, nullptr, engine_.stop(),
        &staged->copy);
    if (error != kErrorSuccess) {
      staged->copy.reset();
      return CopyFailed(error, engine_.Stopped());
    }
    return std::nullopt;
  }

  // The status file is held open from the group's first copy on (from the
  // first after the staging folder is there, which a copy onto the drive
  // makes).
  void TouchStatus() {
    // A null handle leaves status_ empty, so the next copy tries again.
    if (!status_) status_ = engine_.TouchStatus();
  }

  // The folder at `path`, made by `make` at its first use in the group and
  // shared by every copy into it after that: a folder handle clears what
  // dead copies left in it at its first copy, which must not happen once
  // per file while the group's own temporaries wait there.
  Win32Error Made(
      const std::wstring& path, std::shared_ptr<Folder>* folder,
      const std::function<Win32Error(std::unique_ptr<Folder>*)>& make) {
    auto it = folders_.find(path);
    if (it != folders_.end()) {
      *folder = it->second;
      return kErrorSuccess;
    }
    std::unique_ptr<Folder> made;
    Win32Error error = make(&made);
    // A failed make caches nothing, so a later copy into the same folder tries again.
    if (error != kErrorSuccess) return error;
    *folder = std::move(made);
    folders_.emplace(path, *folder);
    return kErrorSuccess;
  }

  static PlannedTarget LookAt(Pending& staged, FindData* found = nullptr) {
    FindData seen;
    Win32Error error = staged.target_folder->EntryInfo(staged.name, &seen);
    // found receives what was seen, even when the lookup failed.
    if (found != nullptr) *found = seen;
    return TargetNow(error, seen);
  }

  // Flushes each volume that holds a temporary once; the copies of a
  // volume whose flush failed are dropped.
  void FlushVolumes(std::vector<Pending>* pending,
                    std::vector<CopyResult>* results) {
    std::map<uint64_t, Folder*> volumes;
    std::vector<uint64_t> volume_of(pending->size());
    for (size_t k = 0; k < pending->size(); ++k) {
      Folder& folder = (*pending)[k].written_in();
      FindData info;
      // A folder whose info cannot be read counts as volume 0. Temporaries on volumes 7, 7 and 9
      // give two flushes; if the flush of 9 fails, only its copy is dropped, with that flush's
      // error.
      volume_of[k] = folder.Info(&info) == kErrorSuccess ? info.volume_serial
                                                         : uint64_t{0};
      // try_emplace keeps the first folder seen on each volume as the one that is flushed.
      volumes.try_emplace(volume_of[k], &folder);
    }
    std::map<uint64_t, Win32Error> failed;
    for (const auto& [volume, folder] : volumes) {
      Win32Error error = folder->Flush();
      if (error != kErrorSuccess) failed[volume] = error;
    }
    for (size_t k = 0; k < pending->size(); ++k) {
      auto it = failed.find(volume_of[k]);
      if (it == failed.end()) continue;
      Pending& staged = (*pending)[k];
      Drop(staged);
      (*results)[staged.index] = Result(CopyOutcome::kFailed, it->second);
    }
  }

  // Drops a copy's temporary; the old target stays.
  void Drop(Pending& staged) {
    staged.copy.reset();
    if (staged.direction == CopyDirection::kToDrive) {
      engine_.RemoveStagingFolders(staged.staging_rest);
    }
  }

  CopyResult PutInPlace(Pending& staged) {
    if (Halted()) {
      // A halt during the renames drops the copies not yet placed; those already renamed stay.
      Drop(staged);
      return Result(CopyOutcome::kStopped);
    }
    FindData now;
    const PlannedTarget target = LookAt(staged, &now);
    // A target planned absent that now exists, or any target that changed since it was planned,
    // ends in kTargetChanged, and the target is left untouched.
    if (!(target == staged.planned)) {
      Drop(staged);
      return Result(CopyOutcome::kTargetChanged);
    }
    const bool read_only =
        target.exists && (now.attributes & kFileAttributeReadOnly) != 0;
    Folder& folder = *staged.target_folder;
    Win32Error error;
    if (staged.direction == CopyDirection::kToDrive) {
      error = MoveFromStaging(staged, now, read_only);
    } else {
      if (target.exists && engine_.keep_replaced()) {
        // An existing PC file is handed to keep_replaced before it is replaced; if that fails, the
        // old file stays and the copy is dropped.
        error = engine_.keep_replaced()(folder, staged.name, now);
        if (error != kErrorSuccess) {
          Drop(staged);
          return Result(CopyOutcome::kOldVersionNotKept, error);
        }
      }
      error = staged.copy->Commit();
      // The retry runs only on access denied over a read-only target.
      if (error == kErrorAccessDenied && read_only) {
        // Once more with read-only cleared, which then comes back.
        if (folder.SetAttributes(staged.name,
                                 now.attributes & ~kFileAttributeReadOnly) ==
            kErrorSuccess) {
          error = staged.copy->Commit();
          RestoreReadOnly(folder, staged.name);
        }
      }
      if (error != kErrorSuccess) Drop(staged);
    }
    if (error != kErrorSuccess) return Result(CopyOutcome::kFailed, error);
    // The staged copy is released once it is committed.
    staged.copy.reset();
    return Result(CopyOutcome::kCopied);
  }

  // Renames the temporary to its name in the staging folder, then over the
  // target. After a kill between the two the staged copy waits in the
  // staging folder, which the next start clears.
  Win32Error MoveFromStaging(Pending& staged, const FindData& now,
                             bool read_only) {
    Folder& staging = *staged.staging_folder;
    Folder& folder = *staged.target_folder;
    // Commit gives the temporary its final name inside the staging folder; a failure here drops
    // the copy.
    Win32Error error = staged.copy->Commit();
    if (error != kErrorSuccess) {
      Drop(staged);
      return error;
    }
    error =
        staging.Move(staged.name, folder, staged.name, kMoveReplaceExisting);
    if (error != kErrorSuccess && read_only &&
        folder.SetAttributes(staged.name,
                             now.attributes & ~kFileAttributeReadOnly) ==
            kErrorSuccess) {
      error =
          staging.Move(staged.name, folder, staged.name, kMoveReplaceExisting);
      RestoreReadOnly(folder, staged.name);
    }
    if (error != kErrorSuccess) {
      FindData left;
      if (staging.EntryInfo(staged.name, &left) == kErrorSuccess) {
        // A staged copy that could not be moved is deleted, so it does not wait in staging.
        DeleteKeepingReadOnly(staging, staged.name, left.attributes);
      }
    }
    // The staging folders are removed after a successful move and after a failed one alike.
    engine_.RemoveStagingFolders(staged.staging_rest);
    return error;
  }

  // Makes whatever now has the name read-only again: the old file when the
  // retry failed, the new one when it worked.
  static void RestoreReadOnly(Folder& folder, const std::wstring& name) {
    FindData there;
    if (folder.EntryInfo(name, &there) == kErrorSuccess) {
      folder.SetAttributes(name, there.attributes | kFileAttributeReadOnly);
    }
  }

  bool Halted() const { return ended_ || engine_.Stopped(); }

  SyncEngine& engine_;
  bool ended_ = false;
  std::unique_ptr<File> status_;
  // Folders made in this group, by full path; every copy into the same folder shares its handle.
  std::map<std::wstring, std::shared_ptr<Folder>> folders_;
};

}  // namespace

void CopyGroup::Add(PlannedCopy copy) {
  // Folders, and copies planned with size 0, add nothing to the byte total.
  bytes_ += copy.size;
  copies_.push_back(std::move(copy));
}

bool CopyGroup::Full() const {
  return copies_.size() >= kCopyGroupFiles || bytes_ >= kCopyGroupBytes;
}

std::vector<CopyResult> CopyGroup::Run(const BeforeCopy& before_each,
                                       const AfterEarlyEnd& after_early_end) {
  // A moved-from vector holds unspecified contents, so it is cleared before the group is filled
  // again.
  std::vector<PlannedCopy> copies = std::move(copies_);
  copies_.clear();
  bytes_ = 0;
  // A fresh GroupRun for each call, so folder handles, the status handle and an early end do not
  // outlast the group.
  return GroupRun(engine_).Run(copies, before_each, after_early_end);
}

std::vector<CopyResult> RunCopies(SyncEngine& engine,
                                  std::vector<PlannedCopy> copies,
                                  const BeforeCopy& before_each,
                                  const AfterEarlyEnd& after_early_end) {
  const size_t count = copies.size();
  std::vector<CopyResult> results;
  results.reserve(count);
  CopyGroup group(engine);
  // Each group numbers its copies from 0: with groups of 3, index 1 of the second group is the
  // caller's copy 4.
  size_t first = 0;  // index of the group's first copy
  bool ended = false;
  auto run = [&] {
    std::vector<CopyResult> done = group.Run(
        [&](size_t index) {
          if (before_each) before_each(first + index);
        },
        [&](size_t index, const CopyResult& result) {
          if (!after_early_end || after_early_end(first + index, result)) {
            return true;
          }
          // This stops the outer loop from adding further copies once the caller's callback
          // answers false.
          ended = true;
          return false;
        });
    results.insert(results.end(), done.begin(), done.end());
    first = results.size();
  };
  for (PlannedCopy& copy : copies) {
    group.Add(std::move(copy));
    if (group.Full()) run();
    // ended can change only inside run, which follows a full group.
    if (ended) break;
  }
  if (!ended && !group.empty()) run();
  // Copies never added get kStopped: 10 copies that end early in a first group of 4 give 4 results
  // plus 6 stopped ones.
  results.resize(count, CopyResult{CopyOutcome::kStopped, kErrorSuccess});
  return results;
}

}  // namespace korvex
