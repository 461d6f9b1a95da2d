#include "platform/testing/fault_injecting_file_system.h"

#include <algorithm>
#include <utility>

namespace korvex::testing {
namespace {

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
    size_t fits = static_cast<size_t>(owner_->TakeRoom(size));
    error = base_->Write(data, fits, written);
    if (error != kErrorSuccess) return error;
    return fits < size ? kErrorDiskFull : kErrorSuccess;
  }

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

}  // namespace

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* base)
    : base_(base) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

void FaultInjectingFileSystem::FailCall(FileOperation operation, int nth,
                                        Win32Error error, int times,
                                        std::wstring path_part) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_.push_back(
      Fault{operation, std::max(nth, 1), times, error, std::move(path_part)});
}

void FaultInjectingFileSystem::SetDiskFullAfter(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  room_ = bytes;
}

void FaultInjectingFileSystem::ClearFaults() {
  std::lock_guard<std::mutex> guard(lock_);
  faults_.clear();
  room_ = std::numeric_limits<uint64_t>::max();
}

int FaultInjectingFileSystem::CallCount(FileOperation operation) const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(calls_[static_cast<size_t>(operation)]);
}

Win32Error FaultInjectingFileSystem::Count(FileOperation operation,
                                           const std::wstring& path) {
  std::lock_guard<std::mutex> guard(lock_);
  ++calls_[static_cast<size_t>(operation)];
  Win32Error result = kErrorSuccess;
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
  Win32Error error = Count(FileOperation::kStageCopy, from + L"\n" + to);
  if (error != kErrorSuccess) return error;
  uint64_t room;
  {
    std::lock_guard<std::mutex> guard(lock_);
    room = room_;
  }
  // The disk runs full inside the copy: stop it the way a cancel does, so
  // the base removes its partial file, and report what the disk would.
  bool full = false;
  uint64_t copied = 0;
  CopyProgress watched = [&](uint64_t total, uint64_t transferred) {
    copied = std::max(copied, transferred);
    if (transferred > room) {
      full = true;
      return CopyProgressAnswer::kCancel;
    }
    return progress ? progress(total, transferred)
                    : CopyProgressAnswer::kContinue;
  };
  std::unique_ptr<StagedCopy> base;
  error = base_->StageCopy(from, to, options, watched, cancel, &base);
  if (full) return kErrorDiskFull;
  if (error != kErrorSuccess) return error;
  if (copied == 0) {
    // A base that reports no progress: judge by the source's size.
    FindData info;
    if (base_->GetFileInfo(from, &info) == kErrorSuccess) copied = info.size;
  }
  if (copied > room) return kErrorDiskFull;  // `base` removes its file
  TakeRoom(copied);
  *staged = std::make_unique<FaultStagedCopy>(this, to, std::move(base));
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
  return base_->GetVolumeInformation(path, info);
}

std::vector<std::wstring> FaultInjectingFileSystem::GetLogicalDriveStrings() {
  return base_->GetLogicalDriveStrings();
}

DriveType FaultInjectingFileSystem::GetDriveType(const std::wstring& root) {
  return base_->GetDriveType(root);
}

}  // namespace korvex::testing
