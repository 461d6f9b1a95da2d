#include "backup_service/backup_engine.h"

#include <utility>

#include "backup_service/cancel_exception.h"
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

// Where the components of a path begin: after "X:" or "\\server\share".
size_t VolumePartLength(std::wstring_view path) {
  if (IsDriveForm(path)) return 2;
  std::wstring share;
  if (UncShareRoot(std::wstring(path) + L"\\", &share)) return share.size();
  return path.size();
}

// Whether `path` is `root` or lies below it. The drive letter or share may
// be written in either case; the folders below are compared exactly, as
// the host's file systems name them.
bool IsSameOrBelow(std::wstring_view path, std::wstring_view root) {
  if (root.empty() || path.size() < root.size()) return false;
  if (path.size() > root.size() && path[root.size()] != L'\\') return false;
  const size_t volume = VolumePartLength(root);
  return EqualsIgnoringCase(path.substr(0, volume), root.substr(0, volume)) &&
         path.substr(volume, root.size() - volume) == root.substr(volume);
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
  FileSystem& files = services_.files;
  if (clean_mode_ == 0) {
    history_->Init(destination);
    std::wstring history_folder;
    if (history_->HistoryFolder(&history_folder) &&
        !IsDirectoryLong(files, history_folder)) {
      CreateFolderLong(files, history_folder);
    }
    PrepareRootTarget();
    RecordSourceIdentity(services_, *history_, source);
  }

  FindData found;
  const bool exists = ExistsLong(files, source, &found);
  progress_->SetFolderName(
      exists && !found.name.empty() ? found.name : LastComponent(source));
  progress_->SetFileName(L"");
  progress_->Publish();

  walk_depth_ = 0;
  walk_volume_ = exists ? found.volume_serial : 0;
  if (clean_mode_ == 0 && IsExcludedFolder(source, found, true)) {
    // A root inside its own backup, or a view of the running system.
    Report(ResultCode::kSystemFolderSkipped, source, destination, false, true);
    return true;
  }
  WalkFolder(source, destination, root, kFileAttributeDirectory);
  return true;
}

void BackupEngine::WalkFolder(const std::wstring& source,
                              const std::wstring& destination,
                              const BackupRoot& root, uint32_t attributes) {
  WalkBackupFolder(source, destination, root, attributes);
}

void BackupEngine::WalkBackupFolder(const std::wstring& source,
                                    const std::wstring& destination,
                                    const BackupRoot& root,
                                    uint32_t attributes) {
  FileSystem& files = services_.files;
  // A root that is missing is a root that was not backed up: its device
  // fails. A folder below that vanished during the walk has nothing left
  // to back up.
  if (!IsDirectoryLong(files, source)) {
    Report(ResultCode::kFolderMissing, source, destination, walk_depth_ == 0,
           true);
    return;
  }
  // Too long a path: its content stays without backup, so the device fails.
  if (!IsValidPath(source)) {
    Report(ResultCode::kFolderMissing, source, destination, true, true);
    return;
  }
  if (!services_.path_rules.IsOutsideWindows(source)) {
    Report(ResultCode::kSystemFolderSkipped, source, destination, false, true);
    return;
  }
  for (const std::wstring& skip : root.skip_list) {
    if (skip == source) return;
  }
  if (!MakeDestinationFolder(destination)) {
    Report(ResultCode::kCreateFolderFailed, source, destination, true, true);
    return;
  }
  if (attributes & kFileAttributeCompressed) {
    SetCompression(files, destination, true);  // a failure is ignored
  }
  CheckCancel();
  EnumerateFolder(source, destination, root);
}

void BackupEngine::EnumerateFolder(const std::wstring& source,
                                   const std::wstring& destination,
                                   const BackupRoot& root) {
  FindData entry;
  std::unique_ptr<FindHandle> search;
  if (FindFirstLong(services_.files, source, &entry, &search) !=
      kErrorSuccess) {
    return;
  }
  do {
    ProcessEntry(source, entry, destination, root);
  } while (search->FindNext(&entry) == kErrorSuccess);
}

void BackupEngine::ProcessEntry(const std::wstring& source_folder,
                                const FindData& data,
                                const std::wstring& destination_folder,
                                const BackupRoot& root) {
  const std::wstring& name = data.name;
  if (name == kDot || name == kDotDot) return;
  if (data.attributes &
      (kFileAttributeHidden | kFileAttributeSystem | kFileAttributeOffline)) {
    return;
  }
  // A copy in progress, and links: a link is neither data nor a way out of
  // the tree.
  if (IsTemporaryCopyName(name) ||
      (data.attributes & kFileAttributeReparsePoint)) {
    return;
  }
  const std::wstring destination = JoinPath(destination_folder, name);
  const std::wstring source = JoinPath(source_folder, name);
  CheckCancel();

  if (data.attributes & kFileAttributeDirectory) {
    if (clean_mode_ == 0 &&
        IsExcludedFolder(
            source, data,
            walk_depth_ == 0 || data.volume_serial != walk_volume_)) {
      return;
    }
    const std::wstring remembered = progress_->FolderName();
    progress_->SetFolderName(name);
    progress_->SetFileName(L"");
    progress_->Publish();
    {
      NestedWalk nested(&walk_depth_, &walk_volume_, data.volume_serial);
      WalkFolder(source, destination, root, data.attributes);
    }
    progress_->SetFolderName(remembered);
    progress_->SetFileName(L"");
    progress_->Publish();
    return;
  }
  progress_->SetFileName(name);
  progress_->PublishPending();
  ProcessFile(source, data, destination);
}

ResultCode BackupEngine::ProcessFile(const std::wstring& source,
                                     const FindData& data,
                                     const std::wstring& destination) {
  switch (CheckSourceFile(source, data)) {
    case SourceCheck::kAccepted:
      break;
    case SourceCheck::kNotSupported:
      Report(ResultCode::kFileNotSupported, source, destination, false, true);
      return ResultCode::kSourceInvalid;
    case SourceCheck::kInvalid:
    default:
      Report(ResultCode::kSourceInvalid, source, destination, true, true);
      return ResultCode::kSourceInvalid;
  }

  FindData backup;
  const bool exists = ExistsLong(services_.files, destination, &backup);
  ResultCode result;
  if (exists && (backup.attributes & kFileAttributeDirectory)) {
    // A folder holds the backup copy's place: nothing may move it.
    result = ResultCode::kNameCollision;
  } else {
    if (exists && SameTimeAndSize(data, backup)) return ResultCode::kSuccess;
    CheckCancel();
    result = CopyOneFile(source, destination, exists);
  }
  if (result != ResultCode::kSuccess) {
    Report(result, source, destination, true, true);
    if (result == ResultCode::kDiskFull) {
      progress_->SetDone();
      progress_->PublishNow();
      throw CCancelExeption();
    }
    return result;
  }
  // The copy mirrors the source's compression; a failure is ignored.
  SetCompression(services_.files, destination,
                 (data.attributes & kFileAttributeCompressed) != 0);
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

ResultCode BackupEngine::CopyOneFile(const std::wstring& source,
                                     const std::wstring& destination,
                                     bool destination_exists) {
  copy_cancel_.store(0);
  int level = 0;
  if (destination_exists) {
    level = history_->FirstFreeLevel(destination);
    if (level < 0) return ResultCode::kNameCollision;
    if (level == 0) level = history_->max_level();
  }

  // The new content is complete under its temporary name before the
  // history moves at all.
  std::unique_ptr<StagedCopy> staged;
  Win32Error error = Stage(source, destination, &staged);
  if (copy_cancel_.load() != 0) {
    // Cancelled during the copy, also when its last chunk made it through:
    // the request was taken by the copy and must end the run.
    staged.reset();
    Report(ResultCode::kSuccess, L"", L"", true, false);
    throw CCancelExeption();
  }
  if (error != kErrorSuccess) return CopyFailed(error);

  if (destination_exists && !RotateHistory(destination, level)) {
    return ResultCode::kRotateFailed;
  }
  error = staged->Commit();
  if (error != kErrorSuccess) {
    RestoreHistory(destination, level);
    return CopyFailed(error);
  }
  history_->FinishRotation(&rotation_);
  RememberWritten();
  return ResultCode::kSuccess;
}

Win32Error BackupEngine::Stage(const std::wstring& source,
                               const std::wstring& destination,
                               std::unique_ptr<StagedCopy>* staged) {
  FileSystem& files = services_.files;
  Win32Error error = files.StageCopy(source, destination, CopyOptions{},
                                     copy_progress_, &copy_cancel_, staged);
  if (error != kErrorFilenameExcedRange) return error;
  const std::wstring long_source = LongOrSame(source);
  const std::wstring long_destination = LongOrSame(destination);
  if (long_source == source && long_destination == destination) return error;
  return files.StageCopy(long_source, long_destination, CopyOptions{},
                         copy_progress_, &copy_cancel_, staged);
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

bool BackupEngine::RotateHistory(const std::wstring& destination, int n) {
  return history_->RotateHistory(destination, n, &rotation_);
}

bool BackupEngine::RestoreHistory(const std::wstring&, int) {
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

void BackupEngine::PrepareRootTarget() {
  FileSystem& files = services_.files;
  target_ = RootTarget{};
  target_.backup_root = history_->BackupRootPath();
  if (target_.backup_root.empty()) return;
  FindData found;
  std::wstring probe = history_->destination().Drive();
  if (ExistsLong(files, target_.backup_root, &found)) {
    target_.volume_serial = found.volume_serial;
    target_.file_index = found.file_index;
    probe = target_.backup_root;
  }
  VolumeInformation volume;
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
  if (!crossing) return false;
  VolumeInformation volume;
  const Win32Error error = WithLongPathRetry(path, [&](const std::wstring& p) {
    return services_.files.GetVolumeInformation(p, &volume);
  });
  return error == kErrorSuccess && volume.system_view;
}

bool BackupEngine::MakeDestinationFolder(const std::wstring& destination) {
  FileSystem& files = services_.files;
  uint32_t attributes = kInvalidFileAttributes;
  Win32Error error = WithLongPathRetry(destination, [&](const std::wstring& p) {
    return files.GetAttributes(p, &attributes);
  });
  if (error == kErrorSuccess) {
    // A link in the backup tree is never followed; a file in the way is no
    // folder to copy into.
    if ((attributes & kFileAttributeReparsePoint) ||
        (attributes & kFileAttributeDirectory) == 0) {
      return false;
    }
  } else {
    error = files.CreateDirectory(destination);
    if (error != kErrorSuccess && !IsDirectoryLong(files, destination) &&
        !CreateFolderLong(files, destination)) {
      return false;
    }
  }
  // Below the root each folder was checked on the way down.
  return walk_depth_ != 0 || !DestinationHasLink(destination);
}

bool BackupEngine::DestinationHasLink(const std::wstring& folder) {
  FileSystem& files = services_.files;
  size_t at = VolumePartLength(folder);
  while (at < folder.size()) {
    size_t next = folder.find(L'\\', at + 1);
    if (next == std::wstring::npos) next = folder.size();
    uint32_t attributes = kInvalidFileAttributes;
    if (WithLongPathRetry(folder.substr(0, next),
                          [&](const std::wstring& p) {
                            return files.GetAttributes(p, &attributes);
                          }) == kErrorSuccess &&
        (attributes & kFileAttributeReparsePoint)) {
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace korvex
