// A FileSystem that passes every call to another one and fails chosen
// calls on purpose: a given Win32 error on the Nth call of an operation,
// and a disk that runs full after a number of bytes. It can also pause a
// call, so that a test changes the files under it meanwhile.
//
// The folders it opens are wrapped the same way. Their operations count as
// the path operations that do the same, under the entry's whole path
// ("<folder path>\<name>"; "<folder path>\*" for a listing), so a fault
// set for a path hits the path and the folder form alike.
#ifndef KORVEX_PLATFORM_TESTING_FAULT_INJECTING_FILE_SYSTEM_H_
#define KORVEX_PLATFORM_TESTING_FAULT_INJECTING_FILE_SYSTEM_H_

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace korvex::testing {

enum class FileOperation {
  kFindFirst,
  kFindNext,
  kGetFileInfo,  // also counts GetAttributes
  kSetAttributes,
  kSetLastWriteTime,
  kSetCompression,
  kCreateDirectory,
  kRemoveDirectory,
  kDeleteFile,
  kMoveFile,
  kStageCopy,  // also counts CopyFile
  kCommitCopy,
  kOpenFile,
  kReadFile,
  kWriteFile,
  kGetDiskFreeSpace,
  kFlushVolume,
  kOpenFolder,  // FileSystem::OpenFolder(WithoutLinks), Folder::OpenFolder
  kCount,
};

class FaultInjectingFileSystem : public FileSystem {
 public:
  // `base` is not owned and must outlive this object; so must this object
  // outlive the handles, files and staged copies it hands out.
  explicit FaultInjectingFileSystem(FileSystem* base);
  ~FaultInjectingFileSystem() override;

  // The `nth` call of `operation` from now on (1 = the next one) and the
  // `times` - 1 calls after it fail with `error` without reaching the base.
  // Only calls whose path contains `path_part` count, when it is given.
  void FailCall(FileOperation operation, int nth, Win32Error error,
                int times = 1, std::wstring path_part = L"");

  // After `bytes` more bytes have been copied or written, the disk is
  // full: a copy that would pass the limit fails with kErrorDiskFull and
  // leaves no temporary file and an untouched target, as a real full disk
  // does; a write stores what fits and fails with kErrorDiskFull.
  void SetDiskFullAfter(uint64_t bytes);
  // Runs `action` in the calling thread at the `nth` call of `operation`
  // from now on (only calls whose path contains `path_part` count, when it
  // is given): before the call reaches the base, or for kStageCopy half-way,
  // after the copy's first piece. The action may block until the test lets
  // the call go on.
  void PauseCall(FileOperation operation, int nth, std::function<void()> action,
                 std::wstring path_part = L"");
  // Removes every fault and the disk limit; counts stay.
  void ClearFaults();
  // Calls of an operation so far (failed ones included).
  int CallCount(FileOperation operation) const;

  // One call as it reached this file system, with the path that faults
  // match (both ends of a move or copy, separated by a line feed).
  struct Call {
    FileOperation operation;
    std::wstring path;
  };
  // Keeps every call from now on, in order (failed ones included), for a
  // test that checks the order of operations.
  void RecordCalls();
  std::vector<Call> Calls() const;

  Win32Error FindFirst(const std::wstring& pattern, FindData* first,
                       std::unique_ptr<FindHandle>* handle) override;
  Win32Error GetFileInfo(const std::wstring& path, FindData* info) override;
  Win32Error GetAttributes(const std::wstring& path,
                           uint32_t* attributes) override;
  Win32Error SetAttributes(const std::wstring& path,
                           uint32_t attributes) override;
  Win32Error SetLastWriteTime(const std::wstring& path, FileTime time) override;
  Win32Error SetCompression(const std::wstring& path, bool on) override;
  Win32Error CreateDirectory(const std::wstring& path) override;
  Win32Error RemoveDirectory(const std::wstring& path) override;
  Win32Error DeleteFile(const std::wstring& path) override;
  Win32Error MoveFile(const std::wstring& from, const std::wstring& to,
                      uint32_t flags) override;
  Win32Error StageCopy(const std::wstring& from, const std::wstring& to,
                       const CopyOptions& options, const CopyProgress& progress,
                       const CopyCancelFlag* cancel,
                       std::unique_ptr<StagedCopy>* staged) override;
  Win32Error OpenFile(const std::wstring& path, const OpenOptions& options,
                      std::unique_ptr<File>* file) override;
  Win32Error GetDiskFreeSpace(const std::wstring& path,
                              DiskSpace* space) override;
  Win32Error FlushVolume(const std::wstring& path) override;
  Win32Error GetVolumeInformation(const std::wstring& path,
                                  VolumeInformation* info) override;
  Win32Error LocatePath(const std::wstring& path, PathPlace* place) override;
  Win32Error RelatePlaces(const std::wstring& first, const std::wstring& second,
                          PlaceRelation* relation) override;
  std::vector<std::wstring> GetLogicalDriveStrings() override;
  DriveType GetDriveType(const std::wstring& root) override;
  Win32Error OpenFolder(const std::wstring& path,
                        std::unique_ptr<Folder>* folder) override;
  Win32Error OpenFolderWithoutLinks(const std::wstring& path,
                                    std::unique_ptr<Folder>* folder) override;

  // Used by the wrapped handles and folders; not for tests.
  // Counts a call, runs its pause and tells its fault.
  Win32Error Count(FileOperation operation, const std::wstring& path);
  // The same, but hands the pause back for the caller to run.
  Win32Error Count(FileOperation operation, const std::wstring& path,
                   std::function<void()>* pause);
  // Takes up to `wanted` bytes of the disk's room; returns how many fit.
  uint64_t TakeRoom(uint64_t wanted);
  // Runs a copy of the base under the disk's room and with `pause`
  // half-way; `size` tells the copy's size when the base reports no
  // progress.
  Win32Error StageWithin(
      const std::function<Win32Error(const CopyProgress&,
                                     std::unique_ptr<StagedCopy>*)>& stage,
      const CopyProgress& progress, std::function<void()> pause,
      const std::function<uint64_t()>& size,
      std::unique_ptr<StagedCopy>* staged);

 private:
  struct Fault {
    FileOperation operation;
    int nth;
    int times;
    Win32Error error;
    std::wstring path_part;
    int seen = 0;  // matching calls so far
  };
  struct Pause {
    FileOperation operation;
    int nth;
    std::function<void()> action;
    std::wstring path_part;
    int seen = 0;
  };
  Win32Error OpenFolderWith(const std::wstring& path,
                            Win32Error (FileSystem::*open)(
                                const std::wstring&, std::unique_ptr<Folder>*),
                            std::unique_ptr<Folder>* folder);

  FileSystem* base_;
  mutable std::mutex lock_;
  std::array<int64_t, static_cast<size_t>(FileOperation::kCount)> calls_{};
  std::vector<Fault> faults_;
  std::vector<Pause> pauses_;
  bool recording_ = false;
  std::vector<Call> recorded_;
  uint64_t room_ = std::numeric_limits<uint64_t>::max();
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_FAULT_INJECTING_FILE_SYSTEM_H_
