#include "sync/two_way_pass.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "fileops/path_text.h"
#include "platform/text.h"
#include "sync/copy_group.h"
#include "sync/skip_code.h"

namespace korvex {

namespace {

// A drive path longer than this is not asked about or copied: the drive's
// file system could not hold it.
constexpr size_t kLongestDrivePath = 259;

bool IsFailure(CopyOutcome outcome) {
  return outcome == CopyOutcome::kFailed || outcome == CopyOutcome::kNoRoom ||
         outcome == CopyOutcome::kOldVersionNotKept;
}

// Whether an operation's end may mean that the drive has gone: a failure,
// or a copy onto the PC left out, which is what a drive file gone reads as
// (on a pulled drive every file is gone).
bool MayMeanDriveGone(CopyDirection direction, CopyOutcome outcome) {
  return IsFailure(outcome) || (direction == CopyDirection::kToPc &&
                                outcome == CopyOutcome::kLeftOut);
}

// A folder of one side to scan, with its counterpart on the other side.
struct FolderPair {
  std::wstring here;
  std::wstring there;
  // The counterpart is known to be missing: it is not looked for.
  bool there_missing = false;
};

// Whether the drive entry `entry` leads to nothing in the drive side's
// scan whatever its own DOS attributes say: a file whose PC counterpart of
// exactly its name is a file that takes part and is not older. Left out or
// not, nothing is asked, copied, renamed or removed for it.
bool IdleWhateverItsAttributes(const FindData& entry, const FolderListing& pc) {
  if (KindOf(entry) != EntryKind::kFile) return false;
  const FindData* counterpart = nullptr;
  return pc.Lookup(entry.name, &counterpart) == FolderListing::Match::kExact &&
         KindOf(*counterpart) == EntryKind::kFile &&
         SkipCode(*counterpart) == kSyncedItem &&
         !IsNewer(entry.last_write_time, counterpart->last_write_time);
}

}  // namespace

bool IsNewer(FileTime time, FileTime than) {
  // In 64 bits, as the host's times are; a time this close to the end of
  // the range is newer than nothing.
  if (than > INT64_MAX - kNewerBy) return false;
  return time > than + kNewerBy;
}

TwoWayPass::TwoWayPass(Services services, AnswerFlags& flags,
                       DrivePresent drive_present, PassObserver* observer)
    : services_(services),
      flags_(flags),
      drive_present_(std::move(drive_present)),
      observer_(observer),
      progress_(services.registry, services.clock) {}

const PassReport& TwoWayPass::Run(PassMode mode,
                                  const std::vector<std::wstring>& entries) {
  report_ = PassReport{};
  report_.mode = mode;
  queue_ = SyncOpQueue{};
  progress_.Reset();
  drive_gone_ = false;
  Notify();
  // The version a drive copy replaces goes to its owner's trash first; a
  // file no trash takes stays as it is.
  SyncEngine& engine = services_.engine;
  KeepReplacedFile earlier = engine.keep_replaced();
  Trash& trash = services_.trash;
  engine.set_keep_replaced(
      [&trash](Folder& folder, std::wstring_view name, const FindData& file) {
        return trash.KeepCopy(folder, name, file, nullptr);
      });
  Plan(entries);
  // Both modes run every operation once: the second run of the start-up
  // mode finds the queue empty.
  if (!Stopped()) ExecuteOps();
  engine.set_keep_replaced(std::move(earlier));
  report_.phase = PassPhase::kEnded;
  report_.percent = progress_.percent();
  if (drive_gone_) {
    report_.end = PassEnd::kDriveGone;
  } else if (services_.engine.Stopped()) {
    report_.end = PassEnd::kStopped;
  } else {
    report_.end = PassEnd::kCompleted;
  }
  Notify();
  return report_;
}

bool TwoWayPass::Stopped() const {
  return drive_gone_ || services_.engine.Stopped();
}

void TwoWayPass::Notify() {
  if (observer_ != nullptr) observer_->OnReport(report_);
}

void TwoWayPass::Ignore(const std::wstring& pc_path, PassIgnored why) {
  ++report_.ignored;
  if (observer_ != nullptr) observer_->OnIgnored(pc_path, why);
}

void TwoWayPass::Plan(const std::vector<std::wstring>& entries) {
  SyncEngine& engine = services_.engine;
  const std::vector<std::wstring>& accepted = engine.entries();
  for (const std::wstring& listed : entries) {
    if (Stopped()) return;
    std::wstring entry = listed;
    if (entry.size() <= 3) {
      Ignore(entry, PassIgnored::kEntryDriveRoot);
      continue;
    }
    if (entry.back() == L'\\') entry.pop_back();
    if (std::find(accepted.begin(), accepted.end(), entry) == accepted.end()) {
      continue;
    }
    if (engine.SkipCodeOfPath(entry) != kSyncedItem) {
      Ignore(entry, PassIgnored::kEntryLeftOut);
      continue;
    }
    const bool m = engine.UnderMyDocuments(entry);
    ScanDriveSide(engine.DriveTargetPath(entry, m), entry[0]);
    if (Stopped()) return;
    ScanPcSide(entry);
  }
}

bool TwoWayPass::Ask(FolderQuestions& questions, PromptSwitch prompt) {
  AnswerPair& pair = flags_.For(prompt);
  if (pair.all == 1) return pair.yes == 1;
  // A pulled drive would otherwise ask about every PC file as missing.
  if (!DriveStillThere()) return false;
  return questions.AskIfNeeded(prompt, &pair);
}

bool TwoWayPass::DriveStillThere() {
  if (drive_gone_) return false;
  if (drive_present_ && !drive_present_()) drive_gone_ = true;
  return !drive_gone_;
}

void TwoWayPass::Queue(SyncOp op) {
  ++report_.For(op.direction).planned;
  queue_.Push(std::move(op));
  Notify();
}

void TwoWayPass::RemoveDriveCopy(const std::wstring& pc_path) {
  SyncEngine& engine = services_.engine;
  if (engine.DeleteFromDrive(pc_path, engine.UnderMyDocuments(pc_path)) ==
      kErrorSuccess) {
    ++report_.drive_copies_removed;
    Notify();
  }
}

bool TwoWayPass::AlignDriveName(Folder& folder, const FindData& from,
                                const std::wstring& to) {
  Win32Error error = folder.Move(from.name, folder, to, 0);
  if (error == kErrorSuccess) return true;
  // A file system that ignores case finds the entry under the new name
  // already: the same file.
  FindData there;
  return folder.EntryInfo(to, &there) == kErrorSuccess &&
         from.file_index != 0 && there.volume_serial == from.volume_serial &&
         there.file_index == from.file_index;
}

void TwoWayPass::ScanDriveSide(const std::wstring& drive_folder,
                               wchar_t letter) {
  SyncEngine& engine = services_.engine;
  std::vector<FolderPair> stack;
  stack.push_back({drive_folder, engine.PcSourcePath(drive_folder, letter)});
  bool top = true;
  FolderListing drive;
  FolderListing pc;
  while (!stack.empty() && !Stopped()) {
    const FolderPair pair = std::move(stack.back());
    stack.pop_back();
    if (pair.there.empty()) continue;
    std::unique_ptr<Folder> drive_handle;
    const Win32Error opened = engine.OpenDriveFolder(pair.here, &drive_handle);
    if (opened != kErrorSuccess) {
      if (!top && !IsNotFound(opened)) DriveStillThere();
      top = false;
      continue;
    }
    if (top) {
      // The entry's drive folder itself, when left out, is not scanned.
      top = false;
      FindData own;
      if (drive_handle->Info(&own) != kErrorSuccess ||
          SkipCode(own) != kSyncedItem) {
        continue;
      }
    }
    // The drive entries' own DOS attributes are added below, only where
    // they can change what happens.
    if (drive.Read(*drive_handle,
                   FolderListing::Fields::kWithoutDosAttributes) !=
        kErrorSuccess) {
      DriveStillThere();
      continue;
    }
    pc = FolderListing{};
    if (!pair.there_missing) {
      std::unique_ptr<Folder> pc_handle;
      const Win32Error error = engine.OpenPcFolder(pair.there, &pc_handle);
      // Anything but a missing folder (a link put in its place, no access)
      // leaves the whole folder alone.
      if (error != kErrorSuccess && !IsNotFound(error)) continue;
      if (error == kErrorSuccess && pc.Read(*pc_handle) != kErrorSuccess) {
        continue;
      }
    }
    // Most files of a pass are alike on both sides; for those a lookup of
    // the attributes would decide nothing. The others get theirs now,
    // before any question, as if the listing had read them.
    drive.AddDosAttributes(*drive_handle, [&pc](const FindData& entry) {
      return !IdleWhateverItsAttributes(entry, pc);
    });
    FolderQuestions questions(services_.manager, services_.objects, pair.here);
    for (const FindData& child : drive.entries()) {
      if (Stopped()) break;
      const EntryKind kind = KindOf(child);
      if (kind == EntryKind::kOther || IsCopyTemporary(child.name)) continue;
      const FindData* counterpart = nullptr;
      FolderListing::Match match = pc.Lookup(child.name, &counterpart);
      // Names that stand for one file on the drive are left alone: on the
      // PC the scan of its own side reports them.
      if (match == FolderListing::Match::kAmbiguous ||
          (match != FolderListing::Match::kNone &&
           pc.SharesCase(counterpart->name)) ||
          (match != FolderListing::Match::kExact &&
           drive.SharesCase(child.name))) {
        continue;
      }
      if (SkipCode(child) != kSyncedItem) continue;
      const std::wstring& pc_name =
          counterpart != nullptr ? counterpart->name : child.name;
      const std::wstring pc_path = JoinPath(pair.there, pc_name);
      if (counterpart != nullptr && KindOf(*counterpart) != kind) continue;
      if (counterpart != nullptr && kind == EntryKind::kFile &&
          SkipCode(*counterpart) != kSyncedItem) {
        // Left out on the PC: its drive copy goes, by the drive's spelling.
        RemoveDriveCopy(JoinPath(pair.there, child.name));
        continue;
      }
      if (kind == EntryKind::kFolder && counterpart != nullptr &&
          SkipCode(*counterpart) != kSyncedItem) {
        continue;  // the user has hidden the PC folder
      }
      if (match == FolderListing::Match::kOtherCase &&
          !AlignDriveName(*drive_handle, child, pc_name)) {
        continue;
      }
      const std::wstring drive_path = JoinPath(pair.here, pc_name);
      if (kind == EntryKind::kFolder) {
        stack.push_back({drive_path, pc_path, counterpart == nullptr});
        continue;
      }
      if (counterpart == nullptr) {
        if (Ask(questions, PromptSwitch::kMissingOnPc)) {
          Queue(PlannedCopy::ToPc(drive_path, pc_path, child.size,
                                  PlannedTarget::Absent()));
        }
      } else if (IsNewer(child.last_write_time, counterpart->last_write_time)) {
        if (Ask(questions, PromptSwitch::kDriveNewer)) {
          Queue(PlannedCopy::ToPc(drive_path, pc_path, child.size,
                                  PlannedTarget::Of(*counterpart)));
        }
      }
    }
  }
}

void TwoWayPass::ScanPcSide(const std::wstring& pc_folder) {
  SyncEngine& engine = services_.engine;
  auto drive_folder_of = [&engine](const std::wstring& pc) {
    return engine.DriveTargetPath(pc, engine.UnderMyDocuments(pc));
  };
  std::vector<FolderPair> stack;
  stack.push_back({pc_folder, drive_folder_of(pc_folder)});
  FolderListing pc;
  FolderListing drive;
  while (!stack.empty() && !Stopped()) {
    const FolderPair pair = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<Folder> pc_handle;
    if (engine.OpenPcFolder(pair.here, &pc_handle) != kErrorSuccess) continue;
    if (pc.Read(*pc_handle) != kErrorSuccess) continue;
    pc_handle.reset();
    const bool m = engine.UnderMyDocuments(pair.here);
    drive = FolderListing{};
    std::unique_ptr<Folder> drive_handle;
    if (!pair.there_missing) {
      const Win32Error error =
          engine.OpenDriveFolder(pair.there, &drive_handle);
      if (error != kErrorSuccess && !IsNotFound(error)) {
        DriveStillThere();
        continue;
      }
      // This scan reads the drive side's names, kinds and times only: the
      // drive entries' own attributes decide nothing here.
      if (error == kErrorSuccess &&
          drive.Read(*drive_handle,
                     FolderListing::Fields::kWithoutDosAttributes) !=
              kErrorSuccess) {
        DriveStillThere();
        continue;
      }
    }
    FolderQuestions questions(services_.manager, services_.objects, pair.here);
    for (const FindData& child : pc.entries()) {
      if (Stopped()) break;
      const EntryKind kind = KindOf(child);
      if (kind == EntryKind::kOther || IsCopyTemporary(child.name)) continue;
      const std::wstring pc_path = JoinPath(pair.here, child.name);
      if (pc.SharesCase(child.name)) {
        Ignore(pc_path, PassIgnored::kLetterCaseClash);
        continue;
      }
      // A folder whose documents mapping differs from its parent's (an
      // entry that holds the documents folder) has its copy elsewhere.
      if (kind == EntryKind::kFolder && engine.UnderMyDocuments(pc_path) != m) {
        if (SkipCode(child) != kSyncedItem) {
          RemoveDriveCopy(pc_path);
        } else {
          stack.push_back({pc_path, drive_folder_of(pc_path)});
        }
        continue;
      }
      const FindData* counterpart = nullptr;
      const FolderListing::Match match = drive.Lookup(child.name, &counterpart);
      if (match == FolderListing::Match::kAmbiguous) continue;
      if (SkipCode(child) != kSyncedItem) {
        // Left out: its drive copy goes at once, by the drive's spelling.
        if (counterpart != nullptr) {
          RemoveDriveCopy(JoinPath(pair.here, counterpart->name));
        }
        continue;
      }
      if (match == FolderListing::Match::kOtherCase &&
          (drive_handle == nullptr ||
           !AlignDriveName(*drive_handle, *counterpart, child.name))) {
        continue;
      }
      const std::wstring drive_path = JoinPath(pair.there, child.name);
      if (kind == EntryKind::kFolder) {
        if (counterpart == nullptr || KindOf(*counterpart) == kind) {
          stack.push_back({pc_path, drive_path, counterpart == nullptr});
        }
        continue;
      }
      if (counterpart == nullptr) {
        if (Utf16Length(drive_path) > kLongestDrivePath) continue;
        if (Ask(questions, PromptSwitch::kMissingOnDrive)) {
          Queue(PlannedCopy::ToDrive(pc_path, child.size,
                                     PlannedTarget::Absent()));
        }
      } else if (KindOf(*counterpart) == EntryKind::kFile &&
                 IsNewer(child.last_write_time, counterpart->last_write_time)) {
        if (Ask(questions, PromptSwitch::kPcNewer)) {
          Queue(PlannedCopy::ToDrive(pc_path, child.size,
                                     PlannedTarget::Of(*counterpart)));
        }
      }
    }
  }
}

void TwoWayPass::Account(const SyncOp& op, const CopyResult& result) {
  PassCounts& counts = report_.For(op.direction);
  switch (result.outcome) {
    case CopyOutcome::kCopied:
    case CopyOutcome::kFolderMade:
      ++counts.done;
      break;
    case CopyOutcome::kTargetChanged:
      ++counts.target_changed;
      break;
    case CopyOutcome::kLeftOut:
      ++counts.left_out;
      break;
    case CopyOutcome::kStopped:
      return;
    case CopyOutcome::kNoRoom:
    case CopyOutcome::kOldVersionNotKept:
    case CopyOutcome::kFailed: {
      ++counts.failed;
      PassError error{
          .direction = op.direction,
          .path = op.direction == CopyDirection::kToPc ? op.target : op.source,
          .outcome = result.outcome,
          .code = result.error};
      if (observer_ != nullptr) observer_->OnError(error);
      report_.last_errors.push_back(std::move(error));
      if (report_.last_errors.size() > kPassErrorsKept) {
        report_.last_errors.pop_front();
      }
      break;
    }
  }
  Notify();
}

void TwoWayPass::ExecuteOps() {
  report_.phase = PassPhase::kCopying;
  Notify();
  std::vector<SyncOp> ops = queue_.TakeAll();
  const size_t count = ops.size();
  if (count == 0) {
    progress_.Complete(L"");
    report_.percent = progress_.percent();
    return;
  }
  // The groups take the operations; their paths stay here for the counts.
  const std::vector<SyncOp> planned = ops;
  std::vector<bool> accounted(count, false);
  const std::vector<CopyResult> results = RunCopies(
      services_.engine, std::move(ops),
      [&](size_t index) {
        progress_.BeforeOp(index, count, planned[index].source);
        report_.percent = progress_.percent();
      },
      [&](size_t index, const CopyResult& result) {
        accounted[index] = true;
        Account(planned[index], result);
        return !MayMeanDriveGone(planned[index].direction, result.outcome) ||
               DriveStillThere();
      });
  bool look = false;
  for (size_t i = 0; i < count; ++i) {
    if (accounted[i]) continue;
    Account(planned[i], results[i]);
    look = look || MayMeanDriveGone(planned[i].direction, results[i].outcome);
  }
  if (look) DriveStillThere();
  if (Stopped()) {
    // Where the pass stopped, not where the pace last wrote.
    progress_.Flush();
    return;
  }
  progress_.Complete(planned.back().source);
  report_.percent = progress_.percent();
}

}  // namespace korvex
