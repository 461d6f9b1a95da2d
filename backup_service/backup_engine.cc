#include "backup_service/backup_engine.h"

#include <utility>
#include <vector>

#include "backup_service/cancel_exception.h"
#include "backup_service/leftover_sweep.h"
#include "backup_service/path_utilities.h"
#include "backup_service/source_identity.h"
#include "fileops/folder_tree.h"
#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kDot = L".";
constexpr std::wstring_view kDotDot = L"..";

// The last component of a path, for a folder that cannot be looked up:
// "Data" for "C:\Data\", "Z:" for "Z:".
std::wstring LastComponent(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  const size_t slash = path.rfind(L'\\');
  return std::wstring(
      slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// Keeps the depth and volume of the folder being walked for one nested
// walk, and puts them back however the walk ends.
class NestedWalk {
 public:
  NestedWalk(int* depth, uint64_t* volume, uint64_t nested_volume)
      : depth_(depth), volume_(volume), saved_volume_(*volume) {
    ++*depth_;
    *volume_ = nested_volume;
  }
  ~NestedWalk() {
    --*depth_;
    *volume_ = saved_volume_;
  }
  NestedWalk(const NestedWalk&) = delete;
  NestedWalk& operator=(const NestedWalk&) = delete;

 private:
  int* depth_;
  uint64_t* volume_;
  uint64_t saved_volume_;
};

}  // namespace

BackupEngine::BackupEngine(BackupServices services)
    : services_(std::move(services)) {
  // Made once: every copy hands the same routine to the file system.
  copy_progress_ = [this](uint64_t total_bytes, uint64_t transferred) {
    return CopyProgressRoutine(total_bytes, transferred);
  };
}

BackupEngine::~BackupEngine() {
  history_.reset();
  log_.reset();
  progress_.reset();
}

bool BackupEngine::SelectDevice(std::optional<std::wstring_view>) {
  return true;
}

bool BackupEngine::CloseInterruptedRun() { return false; }

bool BackupEngine::TrimHistory(bool all) {
  history_->TrimHistory(all);
  return true;
}

void BackupEngine::SetRemoveAll() { history_->SetRemoveAll(); }

int32_t BackupEngine::TakeRemoveAll() { return history_->TakeRemoveAll(); }

void BackupEngine::Report(ResultCode, std::wstring_view, std::wstring_view,
                          bool, bool) {}

bool BackupEngine::BackupFolder(const std::wstring& source,
                                const std::wstring& destination,
                                const BackupRoot& root) {
  BackupRootFolder(source, destination, root);
  return true;
}

void BackupEngine::BackupRootFolder(const std::wstring& source,
                                    const std::wstring& destination,
                                    const BackupRoot& root) {
  FileSystem& files = services_.files;
  history_->Init(destination);
  // "F:SER1", what a destination of only a serial number becomes, is a
  // path relative to its drive: no folder of a backup root, so nothing is
  // written for it.
  if (const std::wstring drive = history_->destination().Drive();
      IsDriveForm(drive) && drive.size() > 2) {
    Report(ResultCode::kDestinationInvalid, destination, destination, true,
           true);
    return;
  }
  PrepareRootTarget();
  // The drive is held open only while its root is walked: between runs
  // its owner may unmount it or pull it.
  struct ReleaseTarget {
    RootTarget& target;
    ~ReleaseTarget() {
      target.levels.reset();
      target.root.reset();
    }
  } release{target_};
  RecordSourceIdentity(services_, *history_, source);

  // The source root as its owner made it: a link above it is theirs.
  std::unique_ptr<Folder> source_folder;
  Win32Error error = files.OpenFolder(source, &source_folder);
  if (error == kErrorFilenameExcedRange && LongOrSame(source) != source) {
    error = files.OpenFolder(LongOrSame(source), &source_folder);
  }
  FindData found;
  const bool exists =
      error == kErrorSuccess && source_folder->Info(&found) == kErrorSuccess;
  if (!exists) found = FindData{};
  progress_->SetFolderName(
      exists && !found.name.empty() ? found.name : LastComponent(source));
  progress_->SetFileName(L"");
  progress_->Publish();

  walk_depth_ = 0;
  walk_volume_ = exists ? found.volume_serial : 0;
  if (IsExcludedFolder(source, found, true)) {
    // A root inside its own backup, or a view of the running system.
    Report(ResultCode::kSystemFolderSkipped, source, destination, false, true);
    return;
  }
  // A root that is missing is a root that was not backed up: its device
  // fails.
  if (!exists) {
    Report(ResultCode::kFolderMissing, source, destination, true, true);
    return;
  }
  if (!AcceptSourceFolder(source, destination, root)) return;

  // The destination folder, from the drive's own folder without a link;
  // nothing is written when R or History could not be had so.
  std::unique_ptr<Folder> destination_folder;
  FindData destination_info;
  if (target_.root == nullptr ||
      OpenDriveFolder(files, destination, true, source_folder.get(),
                      &destination_folder) != kErrorSuccess ||
      destination_folder->Info(&destination_info) != kErrorSuccess) {
    Report(ResultCode::kCreateFolderFailed, source, destination, true, true);
    return;
  }
  target_.destination_volume = destination_info.volume_serial;
  target_.destination_index = destination_info.file_index;

  // The destination's place at every level: its components below R.
  std::vector<std::unique_ptr<LevelChain>> chain;
  LevelFolders* levels = target_.levels.get();
  const std::wstring root_path = target_.backup_root;
  std::wstring_view rest;
  if (root_path.empty() || destination.size() < root_path.size() ||
      !EqualsIgnoringCase(
          std::wstring_view(destination).substr(0, root_path.size()),
          root_path) ||
      (destination.size() > root_path.size() &&
       destination[root_path.size()] != L'\\')) {
    levels = nullptr;  // not below R: it has no history
  } else {
    rest = std::wstring_view(destination).substr(root_path.size());
  }
  chain.push_back(std::make_unique<LevelChain>(levels, nullptr, L"", nullptr));
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(L'\\');
    if (start == std::wstring_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(L'\\');
    if (end == std::wstring_view::npos) end = rest.size();
    const std::wstring name(rest.substr(0, end));
    rest.remove_prefix(end);
    const bool last = rest.find_first_not_of(L'\\') == std::wstring_view::npos;
    chain.push_back(std::make_unique<LevelChain>(
        levels, chain.back().get(), name,
        last ? destination_folder.get() : nullptr));
  }

  WalkPair pair{*source_folder, source,        *destination_folder,
                destination,    *chain.back(), false};
  if (leftovers_ != nullptr) leftovers_->BeginRoot();
  mounts_crossed_.clear();
  WalkFolder(pair, root);
  // Walked to its end: nothing it noted holds leftovers any more, and the
  // mount points it crossed are the ones the backup now stands for.
  if (leftovers_ != nullptr) leftovers_->EndRoot();
  RecordMountPoints(services_, *history_, source, mounts_crossed_);
}

bool BackupEngine::AcceptSourceFolder(const std::wstring& source,
                                      const std::wstring& destination,
                                      const BackupRoot& root) {
  // Too long a path: its content stays without backup, so the device fails.
  if (!IsValidPath(source)) {
    Report(ResultCode::kFolderMissing, source, destination, true, true);
    return false;
  }
  if (!services_.path_rules.IsOutsideWindows(source)) {
    Report(ResultCode::kSystemFolderSkipped, source, destination, false, true);
    return false;
  }
  for (const std::wstring& skip : root.skip_list) {
    if (skip == source) return false;
  }
  return true;
}

void BackupEngine::WalkFolder(WalkPair& pair, const BackupRoot& root) {
  CheckCancel();
  FindData entry;
  std::unique_ptr<FindHandle> listing;
  if (pair.source.List(&listing, &entry) != kErrorSuccess) return;
  do {
    ProcessEntry(pair, entry, root);
  } while (listing->FindNext(&entry) == kErrorSuccess);
}

void BackupEngine::ProcessEntry(WalkPair& pair, const FindData& data,
                                const BackupRoot& root) {
  const std::wstring& name = data.name;
  if (name == kDot || name == kDotDot) return;
  if (data.attributes &
      (kFileAttributeHidden | kFileAttributeSystem | kFileAttributeOffline)) {
    return;
  }
  // A copy in progress or a version moved aside (the service's own names),
  // and links: a link is neither data nor a way out of the tree.
  if (IsLeftoverName(name) || (data.attributes & kFileAttributeReparsePoint)) {
    if (data.attributes & kFileAttributeReparsePoint) progress_->LeaveOutLink();
    return;
  }
  CheckCancel();
  if ((data.attributes & kFileAttributeDirectory) == 0) {
    progress_->SeeFile(pair.source_path, data.size);
    progress_->SetFileName(name);
    progress_->PublishPending();
    ProcessFile(pair, data);
    return;
  }

  const std::wstring source = JoinPath(pair.source_path, name);
  const std::wstring destination = JoinPath(pair.destination_path, name);
  if (IsExcludedFolder(
          source, data,
          walk_depth_ == 0 || data.volume_serial != walk_volume_)) {
    return;
  }
  if (data.volume_serial != walk_volume_) mounts_crossed_.push_back(source);
  const std::wstring remembered = progress_->FolderName();
  progress_->SetFolderName(name);
  progress_->SetFileName(L"");
  progress_->Publish();
  {
    NestedWalk nested(&walk_depth_, &walk_volume_, data.volume_serial);
    std::unique_ptr<Folder> source_folder;
    const Win32Error error = pair.source.OpenFolder(name, &source_folder);
    if (error == kErrorAccessDenied) {
      // Swapped for a link since the listing: never entered.
      Report(ResultCode::kAccessDenied, source, destination, true, true);
    } else if (error != kErrorSuccess) {
      // Gone since the listing: nothing left to back up.
      Report(ResultCode::kFolderMissing, source, destination, false, true);
    } else if (AcceptSourceFolder(source, destination, root)) {
      std::unique_ptr<Folder> destination_folder;
      if (OpenBackupFolder(pair, data, source, destination, *source_folder,
                           &destination_folder)) {
        LevelChain levels(pair.levels.levels(), &pair.levels, name,
                          destination_folder.get());
        const bool compressed =
            (data.attributes & kFileAttributeCompressed) != 0;
        WalkPair nested_pair{*source_folder, source, *destination_folder,
                             destination,    levels, compressed};
        WalkFolder(nested_pair, root);
      }
    }
  }
  progress_->SetFolderName(remembered);
  progress_->SetFileName(L"");
  progress_->Publish();
}

bool BackupEngine::OpenBackupFolder(WalkPair& parent, const FindData& data,
                                    const std::wstring& source,
                                    const std::wstring& destination,
                                    Folder& source_folder,
                                    std::unique_ptr<Folder>* folder) {
  // A link in the backup tree is never followed; a file in the way is no
  // folder to copy into.
  if (OpenOrCreateFolder(parent.destination, data.name, &source_folder,
                         folder) != kErrorSuccess) {
    Report(ResultCode::kCreateFolderFailed, source, destination, true, true);
    return false;
  }
  if (data.attributes & kFileAttributeCompressed) {
    parent.destination.SetCompression(data.name, true);  // a failure is ignored
  }
  return true;
}

ResultCode BackupEngine::ProcessFile(WalkPair& pair, const FindData& data) {
  const std::wstring source = JoinPath(pair.source_path, data.name);
  switch (CheckSourceFile(source, data)) {
    case SourceCheck::kAccepted:
      break;
    case SourceCheck::kNotSupported:
      Report(ResultCode::kFileNotSupported, source,
             JoinPath(pair.destination_path, data.name), false, true);
      return ResultCode::kSourceInvalid;
    case SourceCheck::kInvalid:
    default:
      Report(ResultCode::kSourceInvalid, source,
             JoinPath(pair.destination_path, data.name), true, true);
      return ResultCode::kSourceInvalid;
  }

  // The backup copy's own attributes never decide anything here.
  FindData backup;
  const bool exists =
      pair.destination.EntryTimeAndSize(data.name, &backup) == kErrorSuccess;
  ResultCode result;
  if (exists && (backup.attributes & kFileAttributeDirectory)) {
    // A folder holds the backup copy's place: nothing may move it.
    result = ResultCode::kNameCollision;
  } else {
    if (exists && SameTimeAndSize(data, backup)) return ResultCode::kSuccess;
    CheckCancel();
    result = CopyOneFile(pair, data, exists);
  }
  if (result != ResultCode::kSuccess) {
    Report(result, source, JoinPath(pair.destination_path, data.name), true,
           true);
    if (result == ResultCode::kDiskFull) {
      progress_->SetDone();
      progress_->PublishNow();
      throw CCancelExeption();
    }
    return result;
  }
  // The copy mirrors the source's compression; a failure is ignored. A new
  // file is plain unless its folder compresses what it holds.
  const bool compress = (data.attributes & kFileAttributeCompressed) != 0;
  if (compress || pair.compressed) {
    pair.destination.SetCompression(data.name, compress);
  }
  progress_->AddCopiedFile(data.size);
  progress_->Publish();
  return ResultCode::kSuccess;
}

bool BackupEngine::SameTimeAndSize(const FindData& source,
                                   const FindData& backup) const {
  const FileTime newer = source.last_write_time - backup.last_write_time;
  const FileTime window = target_.same_time_window;
  if (newer >= window) return false;  // the source changed since
  if (newer <= -window) return true;  // a newer backup copy is kept
  return source.size == backup.size;
}

ResultCode BackupEngine::CopyOneFile(WalkPair& pair, const FindData& data,
                                     bool destination_exists) {
  copy_cancel_.store(0);
  int level = 0;
  int drop_level = 0;
  if (destination_exists) {
    level = history_->FirstFreeLevel(pair.levels, data.name);
    if (level < 0) return ResultCode::kNameCollision;
    if (level == 0) level = drop_level = history_->max_level();
  }
  NoteLeftovers(pair, drop_level);

  // The new content is complete under its temporary name before the
  // history moves at all. The source must still be the file listed.
  std::unique_ptr<StagedCopy> staged;
  Win32Error error =
      pair.destination.StageCopyFrom(pair.source, data.name, data, data.name,
                                     copy_progress_, &copy_cancel_, &staged);
  if (copy_cancel_.load() != 0) {
    // Cancelled during the copy, also when its last chunk made it through:
    // the request was taken by the copy and must end the run.
    staged.reset();
    Report(ResultCode::kSuccess, L"", L"", true, false);
    throw CCancelExeption();
  }
  if (error != kErrorSuccess) return CopyFailed(error);

  if (destination_exists && !RotateHistory(pair, data.name, level)) {
    return ResultCode::kRotateFailed;
  }
  error = staged->Commit();
  if (error != kErrorSuccess) {
    RestoreHistory(pair, data.name, level);
    return CopyFailed(error);
  }
  if (!history_->FinishRotation(&rotation_) && leftovers_ != nullptr) {
    // The dropped version stayed.
    if (pair.drop_note >= 0) leftovers_->Keep(pair.drop_line);
  }
  RememberWritten();
  return ResultCode::kSuccess;
}

ResultCode BackupEngine::CopyFailed(Win32Error error) {
  // The device fails; the caller writes the line with the paths.
  Report(ResultCode::kSuccess, L"", L"", true, false);
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return ResultCode::kSourceInvalid;
    case kErrorAccessDenied:
      return ResultCode::kAccessDenied;
    case kErrorHandleDiskFull:
    case kErrorDiskFull:
      return ResultCode::kDiskFull;
    default:
      return ResultCode::kCopyFailed;
  }
}

bool BackupEngine::RotateHistory(WalkPair& pair, std::wstring_view name,
                                 int n) {
  return history_->RotateHistory(pair.levels, pair.destination, name, n,
                                 &rotation_);
}

bool BackupEngine::RestoreHistory(WalkPair&, std::wstring_view, int) {
  if (rotation_.empty()) return true;
  return history_->RestoreHistory(&rotation_);
}

bool BackupEngine::CheckDestination(std::wstring_view) { return true; }

void BackupEngine::RequestCancel() {
  int32_t expected = 0;
  cancel_request_.compare_exchange_strong(expected, 1);
}

void BackupEngine::CheckCancel() {
  int32_t expected = 1;
  if (cancel_request_.compare_exchange_strong(expected, 0)) {
    throw CCancelExeption(expected);
  }
}

bool BackupEngine::PollCopyCancel() {
  int32_t expected = 1;
  if (!cancel_request_.compare_exchange_strong(expected, 0)) return false;
  copy_cancel_.store(1);
  return true;
}

CopyProgressAnswer BackupEngine::CopyProgressRoutine(uint64_t,
                                                     uint64_t transferred) {
  progress_->SetBytesInFlight(transferred);
  progress_->Publish();
  return PollCopyCancel() ? CopyProgressAnswer::kCancel
                          : CopyProgressAnswer::kContinue;
}

void BackupEngine::FlushDestinations() {
  // Taken first: a report below must not find the list half done.
  std::map<std::wstring, std::wstring> written = std::move(unflushed_);
  unflushed_.clear();
  for (const auto& [drive, path] : written) {
    const Win32Error error = WithLongPathRetry(
        path,
        [&](const std::wstring& p) { return services_.files.FlushVolume(p); });
    if (error != kErrorSuccess) {
      // The copies may not survive a power loss: the device failed.
      Report(ResultCode::kCopyFailed, path, path, true, true);
    }
  }
}

void BackupEngine::RememberWritten() {
  unflushed_.try_emplace(history_->destination().Drive(), target_.backup_root);
}

void BackupEngine::WorkOffLeftovers(const BackupRootCheck& is_backup_root) {
  if (leftovers_ == nullptr) return;
  std::vector<std::wstring> notes;
  leftovers_->WorkOff(is_backup_root, &notes);
  for (const std::wstring& note : notes) log_->LogJournalLine(note);
}

void BackupEngine::NoteLeftovers(WalkPair& pair, int drop_level) {
  if (leftovers_ == nullptr) return;
  const std::wstring& root = target_.backup_root;
  if (pair.copy_note != WalkPair::kNotNoted &&
      (drop_level < 2 || pair.drop_note != WalkPair::kNotNoted)) {
    return;
  }
  if (!IsSameOrBelow(pair.destination_path, root)) return;
  // The folder below R as plain names.
  std::wstring below;
  std::wstring_view rest =
      std::wstring_view(pair.destination_path).substr(root.size());
  while (!rest.empty()) {
    const size_t end = rest.find(L'\\');
    const std::wstring_view name = rest.substr(0, end);
    if (!name.empty()) {
      if (!below.empty()) below += L'\\';
      below += name;
    }
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (pair.copy_note == WalkPair::kNotNoted) {
    pair.copy_note = leftovers_->Note(PendingFolder{root, below});
  }
  if (drop_level >= 2 && pair.drop_note == WalkPair::kNotNoted) {
    std::wstring level = std::wstring(kHistoryFolderName) + L"\\" +
                         std::wstring(kLevelFolderPrefix) +
                         std::to_wstring(drop_level);
    if (!below.empty()) level += L"\\" + below;
    pair.drop_line = PendingFolder{root, std::move(level)};
    pair.drop_note = leftovers_->Note(pair.drop_line);
  }
}

void BackupEngine::PrepareRootTarget() {
  FileSystem& files = services_.files;
  target_ = RootTarget{};
  target_.backup_root = history_->BackupRootPath();
  if (target_.backup_root.empty()) return;
  // R and History from the drive's own folder, never through a link: a
  // link there would lead every copy and every version elsewhere.
  std::unique_ptr<Folder> root;
  std::unique_ptr<Folder> history;
  FindData found;
  if (OpenDriveFolder(files, target_.backup_root, true, nullptr, &root) ==
          kErrorSuccess &&
      root->Info(&found) == kErrorSuccess &&
      OpenOrCreateFolder(*root, kHistoryFolderName, nullptr, &history) ==
          kErrorSuccess) {
    target_.volume_serial = found.volume_serial;
    target_.file_index = found.file_index;
    target_.root = std::move(root);
    target_.levels = std::make_unique<LevelFolders>(std::move(history));
  }
  VolumeInformation volume;
  const std::wstring probe = target_.root != nullptr
                                 ? target_.backup_root
                                 : history_->destination().Drive();
  const Win32Error error = WithLongPathRetry(probe, [&](const std::wstring& p) {
    return files.GetVolumeInformation(p, &volume);
  });
  if (error == kErrorSuccess && volume.write_time_step > kSameTimeWindow) {
    target_.same_time_window = volume.write_time_step;
  }
}

bool BackupEngine::IsExcludedFolder(const std::wstring& path,
                                    const FindData& data, bool crossing) {
  if (IsSameOrBelow(path, target_.backup_root)) return true;
  if (target_.file_index != 0 && data.file_index == target_.file_index &&
      data.volume_serial == target_.volume_serial) {
    return true;
  }
  if (target_.destination_index != 0 &&
      data.file_index == target_.destination_index &&
      data.volume_serial == target_.destination_volume) {
    return true;
  }
  if (!crossing) return false;
  VolumeInformation volume;
  const Win32Error error = WithLongPathRetry(path, [&](const std::wstring& p) {
    return services_.files.GetVolumeInformation(p, &volume);
  });
  return error == kErrorSuccess && volume.system_view;
}

}  // namespace korvex
