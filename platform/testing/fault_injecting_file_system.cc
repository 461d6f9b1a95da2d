/*
 * Wraps a FileSystem so that a test can fail, pause or fill the disk on chosen calls. Most calls
 * first go through Count. Under one lock, Count tallies the operation, records it if recording is
 * on, picks any planned pause and the first matching fault. Only on success does the call pass to
 * the base. Files, folders, find handles and staged copies handed out are wrapped too and hold a
 * raw pointer back here, so their later calls meet the same plans and they must not outlive this
 * object. Writes and copies draw on one room budget.
 */
#include "platform/testing/fault_injecting_file_system.h"

#include <algorithm>
#include <utility>

namespace korvex::testing {
namespace {

// Counts each FindNext as kFindNext against the pattern its listing began with. A fault filtered
// on a folder's path therefore also hits the later entries of that folder's listing.
class FaultFindHandle : public FindHandle {
 public:
  FaultFindHandle(FaultInjectingFileSystem* owner, std::wstring pattern,
                  std::unique_ptr<FindHandle> base)
      : owner_(owner), pattern_(std::move(pattern)), base_(std::move(base)) {}

  Win32Error FindNext(FindData* data) override {
    Win32Error error = owner_->Count(FileOperation::kFindNext, pattern_);
    if (error != kErrorSuccess) return error;
    return base_->FindNext(data);
  }

 private:
  FaultInjectingFileSystem* owner_;
  std::wstring pattern_;
  std::unique_ptr<FindHandle> base_;
};

// Commit counts as kCommitCopy against the target path. A test can let a copy stage fully and fail
// only the step that puts it in place.
class FaultStagedCopy : public StagedCopy {
 public:
  FaultStagedCopy(FaultInjectingFileSystem* owner, std::wstring target,
                  std::unique_ptr<StagedCopy> base)
      : owner_(owner), target_(std::move(target)), base_(std::move(base)) {}

  Win32Error Commit() override {
    Win32Error error = owner_->Count(FileOperation::kCommitCopy, target_);
    if (error != kErrorSuccess) return error;
    return base_->Commit();
  }

 private:
  FaultInjectingFileSystem* owner_;
  std::wstring target_;
  std::unique_ptr<StagedCopy> base_;
};

class FaultFile : public File {
 public:
  FaultFile(FaultInjectingFileSystem* owner, std::wstring path,
            std::unique_ptr<File> base)
      : owner_(owner), path_(std::move(path)), base_(std::move(base)) {}

  Win32Error Read(void* buffer, size_t size, size_t* read) override {
    *read = 0;
    Win32Error error = owner_->Count(FileOperation::kReadFile, path_);
    if (error != kErrorSuccess) return error;
    return base_->Read(buffer, size, read);
  }

  Win32Error Write(const void* data, size_t size, size_t* written) override {
    *written = 0;
    Win32Error error = owner_->Count(FileOperation::kWriteFile, path_);
    if (error != kErrorSuccess) return error;
    // TakeRoom gives the part of the write that still fits, and the base writes only that prefix.
    // With 100 bytes of room, a 150-byte write stores 100 bytes and returns kErrorDiskFull. Room
    // is then 0, so the next write stores nothing and fails the same way.
    size_t fits = static_cast<size_t>(owner_->TakeRoom(size));
    error = base_->Write(data, fits, written);
    if (error != kErrorSuccess) return error;
    return fits < size ? kErrorDiskFull : kErrorSuccess;
  }

  // Seek, SetEnd, Size and Flush go straight to the base: they are neither counted nor faulted.
  Win32Error Seek(int64_t offset, SeekOrigin origin,
                  int64_t* position) override {
    return base_->Seek(offset, origin, position);
  }
  Win32Error SetEnd() override { return base_->SetEnd(); }
  Win32Error Size(uint64_t* size) override { return base_->Size(size); }
  Win32Error Flush() override { return base_->Flush(); }

 private:
  FaultInjectingFileSystem* owner_;
  std::wstring path_;
  std::unique_ptr<File> base_;
};

// The base of a folder this file system handed out; nullptr for any other.
Folder* BaseOf(const Folder* folder);

// A folder handed out by the wrapper. Its entry operations are counted with the folder's path
// joined to the entry name, and folders it opens or creates are wrapped again, so they stay under
// injection too.
class FaultFolder : public Folder {
 public:
  using Folder::StageCopyFrom;

  FaultFolder(FaultInjectingFileSystem* owner, std::unique_ptr<Folder> base)
      : owner_(owner), base_(std::move(base)) {}

  Folder* base() const { return base_.get(); }

  // The whole path of an entry, which faults and pauses match.
  std::wstring Entry(std::wstring_view name) const {
    std::wstring entry = path();
    // Adds a backslash only when the path lacks a trailing separator: "C:\data" and "a.txt" give
    // "C:\data\a.txt", but "C:\" gives "C:\a.txt". An empty path gives the bare name.
    if (!entry.empty() && entry.back() != L'\\' && entry.back() != L'/') {
      entry += L'\\';
    }
    return entry += name;
  }

  const std::wstring& path() const override { return base_->path(); }

  Win32Error Info(FindData* info) override {
    // Counted against the folder's own path, not an entry path.
    Win32Error error = owner_->Count(FileOperation::kGetFileInfo, path());
    if (error != kErrorSuccess) return error;
    return base_->Info(info);
  }

  // Both listing forms share Listed, so they count as the same kFindFirst.
  Win32Error List(std::unique_ptr<FindHandle>* handle,
                  FindData* first) override {
    return Listed(&Folder::List, handle, first);
  }

  Win32Error ListTimesAndSizes(std::unique_ptr<FindHandle>* handle,
                               FindData* first) override {
    return Listed(&Folder::ListTimesAndSizes, handle, first);
  }

  Win32Error EntryInfo(std::wstring_view name, FindData* info) override {
    Win32Error error = owner_->Count(FileOperation::kGetFileInfo, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->EntryInfo(name, info);
  }

  Win32Error EntryTimeAndSize(std::wstring_view name, FindData* info) override {
    Win32Error error = owner_->Count(FileOperation::kGetFileInfo, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->EntryTimeAndSize(name, info);
  }

  Win32Error OpenFolder(std::wstring_view name,
                        std::unique_ptr<Folder>* folder) override {
    // Reset first, so every failure path leaves *folder empty.
    folder->reset();
    Win32Error error = owner_->Count(FileOperation::kOpenFolder, Entry(name));
    if (error != kErrorSuccess) return error;
    std::unique_ptr<Folder> base;
    error = base_->OpenFolder(name, &base);
    if (error != kErrorSuccess) return error;
    *folder = std::make_unique<FaultFolder>(owner_, std::move(base));
    return kErrorSuccess;
  }

  Win32Error CreateFolder(std::wstring_view name, const FolderCreation& like,
                          std::unique_ptr<Folder>* created) override {
    // created may be null. Then the base is asked with null too, and nothing is wrapped.
    if (created != nullptr) created->reset();
    FolderCreation base_like;
    // A like folder must be one this wrapper handed out, because the base only knows its own
    // folders. Any other folder gives kErrorInvalidParameter before the call is counted.
    if (like.like != nullptr) {
      base_like.like = BaseOf(like.like);
      if (base_like.like == nullptr) return kErrorInvalidParameter;
    }
    Win32Error error =
        owner_->Count(FileOperation::kCreateDirectory, Entry(name));
    if (error != kErrorSuccess) return error;
    std::unique_ptr<Folder> base;
    error = base_->CreateFolder(name, base_like,
                                created != nullptr ? &base : nullptr);
    if (error != kErrorSuccess) return error;
    if (created != nullptr) {
      *created = std::make_unique<FaultFolder>(owner_, std::move(base));
    }
    return kErrorSuccess;
  }

  Win32Error DeleteFile(std::wstring_view name) override {
    Win32Error error = owner_->Count(FileOperation::kDeleteFile, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->DeleteFile(name);
  }

  Win32Error RemoveFolder(std::wstring_view name) override {
    Win32Error error =
        owner_->Count(FileOperation::kRemoveDirectory, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->RemoveFolder(name);
  }

  Win32Error Move(std::wstring_view name, Folder& to, std::wstring_view to_name,
                  uint32_t flags) override {
    // The destination must also be a wrapped folder, since the base is given the destination's
    // base. Otherwise the call fails uncounted.
    auto* target = dynamic_cast<FaultFolder*>(&to);
    if (target == nullptr) return kErrorInvalidParameter;
    // A path filter matches either end of the move.
    Win32Error error = owner_->Count(
        FileOperation::kMoveFile, Entry(name) + L"\n" + target->Entry(to_name));
    if (error != kErrorSuccess) return error;
    return base_->Move(name, *target->base(), to_name, flags);
  }

  Win32Error StageCopyFrom(Folder& source, std::wstring_view name,
                           const FindData& seen, std::wstring_view to_name,
                           const StageOptions& options,
                           const CopyProgress& progress,
                           const CopyCancelFlag* cancel,
                           std::unique_ptr<StagedCopy>* staged) override {
    staged->reset();
    auto* from = dynamic_cast<FaultFolder*>(&source);
    if (from == nullptr) return kErrorInvalidParameter;
    const std::wstring target = Entry(to_name);
    std::function<void()> pause;
    // Counts with from and to joined by a newline, the same key as MoveFile. The pause is taken
    // out rather than run, so it can wait until the copy has begun moving bytes.
    Win32Error error = owner_->Count(
        FileOperation::kStageCopy, from->Entry(name) + L"\n" + target, &pause);
    // A faulted copy still runs its pause before returning.
    if (error != kErrorSuccess) {
      if (pause) pause();
      return error;
    }
    std::unique_ptr<StagedCopy> base;
    // The lambda runs the base's copy with the watched progress. seen.size stands in for the
    // copied size when the base reports no progress.
    error = owner_->StageWithin(
        [&](const CopyProgress& watched, std::unique_ptr<StagedCopy>* out) {
          return base_->StageCopyFrom(*from->base(), name, seen, to_name,
                                      options, watched, cancel, out);
        },
        progress, std::move(pause), [&] { return seen.size; }, &base);
    if (error != kErrorSuccess) return error;
    *staged =
        std::make_unique<FaultStagedCopy>(owner_, target, std::move(base));
    return kErrorSuccess;
  }

  Win32Error SetAttributes(std::wstring_view name,
                           uint32_t attributes) override {
    Win32Error error =
        owner_->Count(FileOperation::kSetAttributes, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->SetAttributes(name, attributes);
  }

  Win32Error SetLastWriteTime(std::wstring_view name, FileTime time) override {
    Win32Error error =
        owner_->Count(FileOperation::kSetLastWriteTime, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->SetLastWriteTime(name, time);
  }

  Win32Error SetCompression(std::wstring_view name, bool on) override {
    Win32Error error =
        owner_->Count(FileOperation::kSetCompression, Entry(name));
    if (error != kErrorSuccess) return error;
    return base_->SetCompression(name, on);
  }

  Win32Error Flush() override {
    Win32Error error = owner_->Count(FileOperation::kFlushVolume, path());
    if (error != kErrorSuccess) return error;
    return base_->Flush();
  }

 private:
  // A listing of the base by `list` (List or ListTimesAndSizes), counted
  // and faulted as the one FindFirst.
  Win32Error Listed(Win32Error (Folder::*list)(std::unique_ptr<FindHandle>*,
                                               FindData*),
                    std::unique_ptr<FindHandle>* handle, FindData* first) {
    handle->reset();
    // The pattern is "<folder>\*", for example "C:\data\*". It is counted the same way as
    // FindFirst on the whole file system, so one fault plan covers both ways of listing.
    const std::wstring pattern = Entry(L"*");
    Win32Error error = owner_->Count(FileOperation::kFindFirst, pattern);
    if (error != kErrorSuccess) return error;
    std::unique_ptr<FindHandle> base;
    // Calls the chosen listing member on the base through the member pointer.
    error = (base_.get()->*list)(&base, first);
    if (error != kErrorSuccess) return error;
    *handle =
        std::make_unique<FaultFindHandle>(owner_, pattern, std::move(base));
    return kErrorSuccess;
  }

  FaultInjectingFileSystem* owner_;
  std::unique_ptr<Folder> base_;
};

Folder* BaseOf(const Folder* folder) {
  // dynamic_cast yields null for folders from any other source, which CreateFolder turns into
  // kErrorInvalidParameter.
  auto* wrapped = dynamic_cast<const FaultFolder*>(folder);
  return wrapped != nullptr ? wrapped->base() : nullptr;
}

}  // namespace

// base is not owned and must outlive this object and everything it hands out.
FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* base)
    : base_(base) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

void FaultInjectingFileSystem::FailCall(FileOperation operation, int nth,
                                        Win32Error error, int times,
                                        std::wstring path_part) {
  std::lock_guard<std::mutex> guard(lock_);
  // nth below 1 becomes 1. A fault fires on matching calls nth through nth+times-1: with nth 2 and
  // times 3, the 2nd, 3rd and 4th matching calls fail. A times of 0 or less never fires.
  faults_.push_back(
      Fault{operation, std::max(nth, 1), times, error, std::move(path_part)});
}

void FaultInjectingFileSystem::PauseCall(FileOperation operation, int nth,
                                         std::function<void()> action,
                                         std::wstring path_part) {
  std::lock_guard<std::mutex> guard(lock_);
  // The action runs at most once, on the nth matching call.
  pauses_.push_back(Pause{operation, std::max(nth, 1), std::move(action),
                          std::move(path_part)});
}

void FaultInjectingFileSystem::SetDiskFullAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // room_ is the number of bytes that writes and copies may still take. The maximum value means
  // unlimited.
  room_ = bytes;
}

void FaultInjectingFileSystem::ClearFaults() {
  std::lock_guard<std::mutex> guard(lock_);
  faults_.clear();
  pauses_.clear();
  // Restores unlimited room. Call counts and recorded calls stay as they are.
  room_ = std::numeric_limits<uint64_t>::max();
}

void FaultInjectingFileSystem::RecordCalls() {
  std::lock_guard<std::mutex> guard(lock_);
  // Each call starts a fresh recording and drops the calls recorded before.
  recording_ = true;
  recorded_.clear();
}

std::vector<FaultInjectingFileSystem::Call> FaultInjectingFileSystem::Calls()
    const {
  std::lock_guard<std::mutex> guard(lock_);
  return recorded_;
}

int FaultInjectingFileSystem::CallCount(FileOperation operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Indexed by the operation's enum value. Nothing here resets these counts.
  return static_cast<int>(calls_[static_cast<size_t>(operation)]);
}

// Runs the pause right away, but only after the three-argument Count has released the lock. The
// action may therefore call back into this file system without deadlocking on lock_.
Win32Error FaultInjectingFileSystem::Count(FileOperation operation,
                                           const std::wstring& path) {
  std::function<void()> pause;
  Win32Error error = Count(operation, path, &pause);
  if (pause) pause();
  return error;
}

// Hands the chosen pause to the caller instead of running it, so StageWithin can hold it until
// bytes move.
Win32Error FaultInjectingFileSystem::Count(FileOperation operation,
                                           const std::wstring& path,
                                           std::function<void()>* pause) {
  std::lock_guard<std::mutex> guard(lock_);
  ++calls_[static_cast<size_t>(operation)];
  if (recording_) recorded_.push_back(Call{operation, path});
  // An empty part matches every path.
  auto matches = [&](const std::wstring& part) {
    return part.empty() || path.find(part) != std::wstring::npos;
  };
  // Every matching pause counts the call, even once another pause has been chosen for it. Only the
  // first whose count reaches nth on this call is handed out.
  for (Pause& planned : pauses_) {
    if (planned.operation != operation || !matches(planned.path_part)) {
      continue;
    }
    if (++planned.seen == planned.nth && !*pause) *pause = planned.action;
  }
  Win32Error result = kErrorSuccess;
  // Every matching fault counts the call, even after result is set, so each fault counts its nth
  // over all matching calls regardless of the others. Where several fire on the same call, the one
  // added first gives the error.
  for (Fault& fault : faults_) {
    if (fault.operation != operation) continue;
    if (!fault.path_part.empty() &&
        path.find(fault.path_part) == std::wstring::npos) {
      continue;
    }
    ++fault.seen;
    if (result == kErrorSuccess && fault.seen >= fault.nth &&
        fault.seen < fault.nth + fault.times) {
      result = fault.error;
    }
  }
  return result;
}

// Grants min(wanted, room). With room 100 and 30 wanted, it grants 30 and leaves 70. Unlimited
// room is never lowered.
uint64_t FaultInjectingFileSystem::TakeRoom(uint64_t wanted) {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t taken = std::min(wanted, room_);
  if (room_ != std::numeric_limits<uint64_t>::max()) room_ -= taken;
  return taken;
}

Win32Error FaultInjectingFileSystem::FindFirst(
    const std::wstring& pattern, FindData* first,
    std::unique_ptr<FindHandle>* handle) {
  handle->reset();
  // The pattern is the path the fault filters match, and the find handle keeps it for FindNext.
  Win32Error error = Count(FileOperation::kFindFirst, pattern);
  if (error != kErrorSuccess) return error;
  std::unique_ptr<FindHandle> base;
  error = base_->FindFirst(pattern, first, &base);
  if (error != kErrorSuccess) return error;
  *handle = std::make_unique<FaultFindHandle>(this, pattern, std::move(base));
  return kErrorSuccess;
}

Win32Error FaultInjectingFileSystem::GetFileInfo(const std::wstring& path,
                                                 FindData* info) {
  Win32Error error = Count(FileOperation::kGetFileInfo, path);
  if (error != kErrorSuccess) return error;
  return base_->GetFileInfo(path, info);
}

Win32Error FaultInjectingFileSystem::GetAttributes(const std::wstring& path,
                                                   uint32_t* attributes) {
  // Attribute reads count as kGetFileInfo. A fault also sets *attributes to
  // kInvalidFileAttributes.
  Win32Error error = Count(FileOperation::kGetFileInfo, path);
  if (error != kErrorSuccess) {
    *attributes = kInvalidFileAttributes;
    return error;
  }
  return base_->GetAttributes(path, attributes);
}

Win32Error FaultInjectingFileSystem::SetAttributes(const std::wstring& path,
                                                   uint32_t attributes) {
  Win32Error error = Count(FileOperation::kSetAttributes, path);
  if (error != kErrorSuccess) return error;
  return base_->SetAttributes(path, attributes);
}

Win32Error FaultInjectingFileSystem::SetLastWriteTime(const std::wstring& path,
                                                      FileTime time) {
  Win32Error error = Count(FileOperation::kSetLastWriteTime, path);
  if (error != kErrorSuccess) return error;
  return base_->SetLastWriteTime(path, time);
}

Win32Error FaultInjectingFileSystem::SetCompression(const std::wstring& path,
                                                    bool on) {
  Win32Error error = Count(FileOperation::kSetCompression, path);
  if (error != kErrorSuccess) return error;
  return base_->SetCompression(path, on);
}

Win32Error FaultInjectingFileSystem::CreateDirectory(const std::wstring& path) {
  Win32Error error = Count(FileOperation::kCreateDirectory, path);
  if (error != kErrorSuccess) return error;
  return base_->CreateDirectory(path);
}

Win32Error FaultInjectingFileSystem::RemoveDirectory(const std::wstring& path) {
  Win32Error error = Count(FileOperation::kRemoveDirectory, path);
  if (error != kErrorSuccess) return error;
  return base_->RemoveDirectory(path);
}

Win32Error FaultInjectingFileSystem::DeleteFile(const std::wstring& path) {
  Win32Error error = Count(FileOperation::kDeleteFile, path);
  if (error != kErrorSuccess) return error;
  return base_->DeleteFile(path);
}

Win32Error FaultInjectingFileSystem::MoveFile(const std::wstring& from,
                                              const std::wstring& to,
                                              uint32_t flags) {
  // A path filter matches either end of the move.
  Win32Error error = Count(FileOperation::kMoveFile, from + L"\n" + to);
  if (error != kErrorSuccess) return error;
  return base_->MoveFile(from, to, flags);
}

Win32Error FaultInjectingFileSystem::StageCopy(
    const std::wstring& from, const std::wstring& to,
    const CopyOptions& options, const CopyProgress& progress,
    const CopyCancelFlag* cancel, std::unique_ptr<StagedCopy>* staged) {
  staged->reset();
  std::function<void()> pause;
  // Counted as one kStageCopy whose key holds both paths, as in FaultFolder::StageCopyFrom.
  Win32Error error =
      Count(FileOperation::kStageCopy, from + L"\n" + to, &pause);
  if (error != kErrorSuccess) {
    if (pause) pause();
    return error;
  }
  std::unique_ptr<StagedCopy> base;
  error = StageWithin(
      [&](const CopyProgress& watched, std::unique_ptr<StagedCopy>* out) {
        return base_->StageCopy(from, to, options, watched, cancel, out);
      },
      progress, std::move(pause),
      [&] {
        // Used only when the base reports no progress. This GetFileInfo goes to the base directly,
        // so it is neither counted nor faulted; if it fails, the size counts as 0.
        FindData info;
        return base_->GetFileInfo(from, &info) == kErrorSuccess ? info.size : 0;
      },
      &base);
  if (error != kErrorSuccess) return error;
  *staged = std::make_unique<FaultStagedCopy>(this, to, std::move(base));
  return kErrorSuccess;
}

Win32Error FaultInjectingFileSystem::StageWithin(
    const std::function<Win32Error(const CopyProgress&,
                                   std::unique_ptr<StagedCopy>*)>& stage,
    const CopyProgress& progress, std::function<void()> pause,
    const std::function<uint64_t()>& size,
    std::unique_ptr<StagedCopy>* staged) {
  // Room is read once before the copy, and progress is compared with that snapshot throughout.
  uint64_t room;
  {
    std::lock_guard<std::mutex> guard(lock_);
    room = room_;
  }
  // The disk runs full inside the copy: stop it the way a cancel does, so
  // the base removes its partial file, and report what the disk would.
  bool full = false;
  uint64_t copied = 0;
  // Remembers the highest transfer reported, which is later charged against the room.
  CopyProgress watched = [&](uint64_t total, uint64_t transferred) {
    copied = std::max(copied, transferred);
    // The pause runs once, inside the base's progress callback, on the first report that moves
    // bytes. exchange empties pause so it cannot run twice.
    if (transferred > 0 && pause) std::exchange(pause, nullptr)();
    // With 1000 bytes of room, a report of 800 goes on to the caller's progress, while 1200
    // cancels the copy and marks it full.
    if (transferred > room) {
      full = true;
      return CopyProgressAnswer::kCancel;
    }
    return progress ? progress(total, transferred)
                    : CopyProgressAnswer::kContinue;
  };
  std::unique_ptr<StagedCopy> base;
  Win32Error error = stage(watched, &base);
  // A copy that moved nothing, or failed first, still lets its pause go.
  if (pause) std::exchange(pause, nullptr)();
  // full is checked before the base's error, so a copy cancelled for lack of room always reports
  // kErrorDiskFull.
  if (full) return kErrorDiskFull;
  if (error != kErrorSuccess) return error;
  // A base that reports no progress: judge by the source's size.
  if (copied == 0) copied = size();
  // For example, a base that reports no progress for a 500-byte source, with 300 bytes of room,
  // ends here. The staged copy in base is then dropped unused.
  if (copied > room) return kErrorDiskFull;  // `base` removes its file
  // Charges the copied bytes against the room as it is now, which may differ from the snapshot
  // taken above.
  TakeRoom(copied);
  *staged = std::move(base);
  return kErrorSuccess;
}

Win32Error FaultInjectingFileSystem::OpenFile(const std::wstring& path,
                                              const OpenOptions& options,
                                              std::unique_ptr<File>* file) {
  file->reset();
  Win32Error error = Count(FileOperation::kOpenFile, path);
  if (error != kErrorSuccess) return error;
  std::unique_ptr<File> base;
  error = base_->OpenFile(path, options, &base);
  if (error != kErrorSuccess) return error;
  *file = std::make_unique<FaultFile>(this, path, std::move(base));
  return kErrorSuccess;
}

Win32Error FaultInjectingFileSystem::GetDiskFreeSpace(const std::wstring& path,
                                                      DiskSpace* space) {
  Win32Error error = Count(FileOperation::kGetDiskFreeSpace, path);
  if (error != kErrorSuccess) return error;
  error = base_->GetDiskFreeSpace(path, space);
  if (error != kErrorSuccess) return error;
  std::lock_guard<std::mutex> guard(lock_);
  // Caps the reported free space at the room left, so a caller checking space sees the limit set
  // by SetDiskFullAfter. With unlimited room, the base's values stay as they are.
  space->free_bytes_available = std::min(space->free_bytes_available, room_);
  space->total_free_bytes = std::min(space->total_free_bytes, room_);
  return kErrorSuccess;
}

Win32Error FaultInjectingFileSystem::FlushVolume(const std::wstring& path) {
  Win32Error error = Count(FileOperation::kFlushVolume, path);
  if (error != kErrorSuccess) return error;
  return base_->FlushVolume(path);
}

Win32Error FaultInjectingFileSystem::GetVolumeInformation(
    const std::wstring& path, VolumeInformation* info) {
  // Volume information, path places, drive strings and drive types pass straight to the base,
  // neither counted nor faulted.
  return base_->GetVolumeInformation(path, info);
}

Win32Error FaultInjectingFileSystem::LocatePath(const std::wstring& path,
                                                PathPlace* place) {
  return base_->LocatePath(path, place);
}

Win32Error FaultInjectingFileSystem::RelatePlaces(const std::wstring& first,
                                                  const std::wstring& second,
                                                  PlaceRelation* relation) {
  return base_->RelatePlaces(first, second, relation);
}

std::vector<std::wstring> FaultInjectingFileSystem::GetLogicalDriveStrings() {
  return base_->GetLogicalDriveStrings();
}

DriveType FaultInjectingFileSystem::GetDriveType(const std::wstring& root) {
  return base_->GetDriveType(root);
}

Win32Error FaultInjectingFileSystem::OpenFolder(
    const std::wstring& path, std::unique_ptr<Folder>* folder) {
  return OpenFolderWith(path, &FileSystem::OpenFolder, folder);
}

Win32Error FaultInjectingFileSystem::OpenFolderWithoutLinks(
    const std::wstring& path, std::unique_ptr<Folder>* folder) {
  return OpenFolderWith(path, &FileSystem::OpenFolderWithoutLinks, folder);
}

// Shared by OpenFolder and OpenFolderWithoutLinks. Both count as kOpenFolder and wrap the result
// in a FaultFolder.
Win32Error FaultInjectingFileSystem::OpenFolderWith(
    const std::wstring& path,
    Win32Error (FileSystem::*open)(const std::wstring&,
                                   std::unique_ptr<Folder>*),
    std::unique_ptr<Folder>* folder) {
  folder->reset();
  Win32Error error = Count(FileOperation::kOpenFolder, path);
  if (error != kErrorSuccess) return error;
  std::unique_ptr<Folder> base;
  error = (base_->*open)(path, &base);
  if (error != kErrorSuccess) return error;
  *folder = std::make_unique<FaultFolder>(this, std::move(base));
  return kErrorSuccess;
}

}  // namespace korvex::testing
