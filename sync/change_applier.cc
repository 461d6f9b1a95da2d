/*
 * Carries out one apply: each Apply makes a fresh Run that holds a copy group, the group's source
 * paths in order, every path placed so far, and the counts. A rescan walks the PC side of a
 * folder. A pending change either removes a drive copy or copies the path, and a folder comes with
 * its contents. Copies gather in the group until it is full; a removal flushes it first, and
 * Finish flushes the rest.
 */
#include "sync/change_applier.h"

#include <map>
#include <memory>
#include <utility>

#include "sync/skip_code.h"

namespace korvex {
namespace {

// A PC file newer than its drive copy by more than this is copied again:
// FAT keeps times in steps of 2 seconds.
constexpr FileTime kNewerBy = 2 * 10'000'000;

}  // namespace

class ChangeApplier::Run {
 public:
  Run(SyncEngine& engine, const Failure& failure)
      : engine_(engine), failure_(failure), group_(engine) {}

  void Rescan(const std::wstring& folder) {
    ++counts_.rescans;
    Walk(folder);
  }

  void Change(const PendingChange& change) {
    // A removal whose PC path has come back turns into an update; PcPathThere also answers false
    // when the parent cannot be opened, and then the drive copy is removed.
    if (change.kind == PendingKind::kRemove && !PcPathThere(change.path)) {
      Remove(change.path);
      return;
    }
    Update(change.path);
  }

  ApplyCounts Finish() {
    Flush();
    return counts_;
  }

 private:
  // Size 0: the file's size is not looked up here, so such copies count only towards the group's
  // file limit.
  void Update(const std::wstring& path) {
    if (engine_.IsFolder(path)) {
      Copy(PlannedCopy::ToDrive(path, 0));
      Walk(path);
      return;
    }
    Copy(PlannedCopy::ToDrive(path, 0));
  }

  void Copy(PlannedCopy copy) {
    // placed_ lives for the whole apply, so a path reached both by a rescan and by a pending
    // change, or pending twice, goes into a group once.
    if (!placed_.insert(copy.source).second) return;
    group_paths_.push_back(copy.source);
    group_.Add(std::move(copy));
    if (group_.Full()) Flush();
  }

  void Flush() {
    if (group_.empty()) return;
    std::vector<std::wstring> sources;
    // The results come in the order added; the sources are kept for the
    // failures' texts.
    sources.reserve(group_.size());
    // group_paths_ holds the sources in the order they were added, so results[i] belongs to
    // sources[i].
    for (const std::wstring& path : group_paths_) sources.push_back(path);
    group_paths_.clear();
    std::vector<CopyResult> results = group_.Run();
    for (size_t i = 0; i < results.size(); ++i) {
      switch (results[i].outcome) {
        case CopyOutcome::kCopied:
          ++counts_.copied;
          break;
        case CopyOutcome::kNoRoom:
        case CopyOutcome::kFailed:
          ++counts_.failed;
          if (failure_ && i < sources.size()) {
            failure_(sources[i], results[i].error, false);
          }
          break;
        // Other outcomes, such as left out, folder made, stopped or target changed, are not
        // counted.
        default:
          break;
      }
    }
  }

  void Remove(const std::wstring& path) {
    // Removals keep their place among the copies.
    Flush();
    if (engine_.Stopped()) return;
    const Win32Error error =
        engine_.DeleteFromDrive(path, engine_.UnderMyDocuments(path));
    if (error == kErrorSuccess) {
      ++counts_.removed;
    } else if (error != kErrorFileNotFound && error != kErrorPathNotFound) {
      ++counts_.failed;
      if (failure_) failure_(path, error, true);
    }
  }

  // Whether the PC path has an entry now (a link counts: it is there).
  bool PcPathThere(const std::wstring& path) {
    std::unique_ptr<Folder> parent;
    std::wstring name;
    if (engine_.OpenParent(path, &parent, &name) != kErrorSuccess) return false;
    FindData info;
    return parent->EntryTimeAndSize(name, &info) == kErrorSuccess;
  }

  // The PC side of the pass for one folder and everything below it.
  void Walk(const std::wstring& top) {
    std::vector<std::wstring> folders{top};
    // Folders wait on a stack and the last one found is walked first, so a deep tree needs no
    // recursion; a stop ends the walk between folders.
    while (!folders.empty() && !engine_.Stopped()) {
      const std::wstring folder = std::move(folders.back());
      folders.pop_back();
      std::unique_ptr<Folder> pc;
      if (engine_.OpenPcFolder(folder, &pc) != kErrorSuccess) continue;
      const bool m = engine_.UnderMyDocuments(folder);
      // Drive names are matched exactly, case included. An unreadable drive folder gives an empty
      // listing, so every PC item in it looks missing and is copied.
      std::map<std::wstring, FindData> on_drive = DriveListing(folder, m);
      std::unique_ptr<FindHandle> listing;
      FindData found;
      if (pc->List(&listing, &found) != kErrorSuccess) continue;
      do {
        if (IsCopyTemporary(found.name)) continue;
        const EntryKind kind = KindOf(found);
        if (kind == EntryKind::kOther) continue;
        const std::wstring path = folder + L"\\" + found.name;
        auto drive = on_drive.find(found.name);
        // A left-out item loses its drive copy and, if it is a folder, is not walked.
        if (SkipCode(found) != kSyncedItem) {
          if (drive != on_drive.end()) Remove(path);
          continue;
        }
        if (kind == EntryKind::kFolder) {
          if (drive == on_drive.end()) Copy(PlannedCopy::ToDrive(path, 0));
          folders.push_back(path);
          continue;
        }
        if (drive == on_drive.end()) {
          // The drive state seen here goes along as the plan, which the group checks again before
          // the copy replaces anything.
          Copy(PlannedCopy::ToDrive(path, found.size, PlannedTarget::Absent()));
        } else if (found.last_write_time >
                   drive->second.last_write_time + kNewerBy) {
          Copy(PlannedCopy::ToDrive(path, found.size,
                                    PlannedTarget::Of(drive->second)));
        }
      } while (listing->FindNext(&found) == kErrorSuccess);
    }
  }

  std::map<std::wstring, FindData> DriveListing(const std::wstring& pc_folder,
                                                bool m) {
    std::map<std::wstring, FindData> names;
    std::unique_ptr<Folder> drive;
    if (engine_.OpenDriveFolder(engine_.DriveTargetPath(pc_folder, m),
                                &drive) != kErrorSuccess) {
      return names;
    }
    std::unique_ptr<FindHandle> listing;
    FindData found;
    if (drive->List(&listing, &found) != kErrorSuccess) return names;
    do {
      names.emplace(found.name, found);
    } while (listing->FindNext(&found) == kErrorSuccess);
    return names;
  }

  SyncEngine& engine_;
  const Failure& failure_;
  CopyGroup group_;
  std::vector<std::wstring> group_paths_;
  std::unordered_set<std::wstring> placed_;
  ApplyCounts counts_;
};

ChangeApplier::ChangeApplier(SyncEngine& engine, Failure failure)
    : engine_(engine), failure_(std::move(failure)) {}

ApplyCounts ChangeApplier::Apply(
    const std::vector<std::wstring>& rescan_folders,
    PendingChangeTable& table) {
  Run run(engine_, failure_);
  for (const std::wstring& folder : rescan_folders) {
    if (engine_.Stopped()) break;
    run.Rescan(folder);
  }
  // Only the arrivals counted now are taken, and later ones wait for the next apply; a taken slot
  // with no change is passed over.
  const size_t arrivals = table.arrivals();
  std::optional<PendingChange> change;
  for (size_t i = 0; i < arrivals && !engine_.Stopped(); ++i) {
    if (!table.TakeNext(&change)) break;
    if (change) run.Change(*change);
  }
  return run.Finish();
}

}  // namespace korvex
