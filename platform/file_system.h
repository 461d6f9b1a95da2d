// The file operations of the Windows-style namespace that the system's
// logic uses: find, attributes, times, folders, moves, crash-safe copies,
// file handles, free space and the drive table.
//
// Paths are wide text in Windows form: "C:\dir\file", "\\server\share\x",
// and the long forms "\\?\C:\..." and "\\?\UNC\server\share\...". Both '\'
// and '/' separate components. An ordinary path of 260 characters or more
// fails with kErrorFilenameExcedRange (206); its long form works. Letter
// case is kept as given: names are compared exactly, as the host's file
// systems do; only drive letters and UNC server and share names ignore case.
//
// Every operation returns a Win32Error (kErrorSuccess = 0); there is no
// thread-local "last error". Results come back through out-parameters.
#ifndef KORVEX_PLATFORM_FILE_SYSTEM_H_
#define KORVEX_PLATFORM_FILE_SYSTEM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

// Win32 codes that only the file layer reports.
inline constexpr Win32Error kErrorNotSameDevice = 17;
inline constexpr Win32Error kErrorWriteProtect = 19;
inline constexpr Win32Error kErrorFileTooLarge = 223;

// FILE_ATTRIBUTE_* bits.
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeSystem = 0x4;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeDevice = 0x40;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeTemporary = 0x100;
inline constexpr uint32_t kFileAttributeSparseFile = 0x200;
// Set on symbolic links (with kFileAttributeDirectory when the link points
// at a folder). Walks must not recurse into such entries.
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr uint32_t kFileAttributeCompressed = 0x800;
inline constexpr uint32_t kFileAttributeOffline = 0x1000;
inline constexpr uint32_t kFileAttributeNotContentIndexed = 0x2000;
inline constexpr uint32_t kFileAttributeEncrypted = 0x4000;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// A file time: 100-ns units since 1601-01-01 00:00 UTC.
using FileTime = int64_t;

// What FindFirst/FindNext and GetFileInfo report for one entry.
struct FindData {
  uint32_t attributes = 0;
  FileTime creation_time = 0;  // the inode change time where no birth time
  FileTime last_access_time = 0;
  FileTime last_write_time = 0;
  uint64_t size = 0;  // 0 for folders and links
  std::wstring name;  // the last component, without a path
  // Which object the entry is, as GetFileInformationByHandle tells it: two
  // entries with the same nonzero pair are the same file or folder, under
  // whatever paths they were found. Both 0 when the file system cannot say.
  uint64_t volume_serial = 0;
  uint64_t file_index = 0;
};

// What GetVolumeInformation tells about the volume that holds a path.
struct VolumeInformation {
  // The file system's name: "NTFS", "FAT", "exFAT", "ext4", "tmpfs", ...
  std::wstring file_system_name;
  // The step in which the volume keeps last-write times, in 100-ns units:
  // 20000000 (2 seconds) on FAT, 1 where times are kept to the unit.
  FileTime write_time_step = 1;
  // The host's views of the running system (/proc, /sys, /dev, /run and
  // their kind): their entries are no stored data and walks never enter
  // them.
  bool system_view = false;
  // Which file system it is, as the host names it across restarts where it
  // can (statfs f_fsid on Linux); 0 when it cannot say.
  uint64_t volume_id = 0;
};

// Where a path leads on the host (FileSystem::LocatePath).
struct PathPlace {
  // The path of the place as the namespace names it: by the volume or
  // drive whose folder holds it most closely, so that a drive's volume
  // reached through "Z:" is named by its own letter and a path below C:'s
  // folder is on C:.
  std::wstring final_path;
  // The place belongs to the host's operating system or to this machine's
  // own state (programs, settings, devices, the running system), not to
  // anyone's files.
  bool system_area = false;
};

enum class PlaceRelation {
  kApart,          // neither holds the other
  kSame,           // one folder or file
  kFirstInside,    // the first lies below the second
  kFirstContains,  // the second lies below the first
};

// An open enumeration; closes itself when destroyed.
class FindHandle {
 public:
  virtual ~FindHandle() = default;
  // The next entry; kErrorNoMoreFiles (18) after the last one.
  virtual Win32Error FindNext(FindData* data) = 0;
};

// DRIVE_* values of GetDriveType.
enum class DriveType : uint32_t {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdrom = 5,
  kRamdisk = 6,
};

struct DiskSpace {
  uint64_t free_bytes_available = 0;  // to the caller
  uint64_t total_bytes = 0;
  uint64_t total_free_bytes = 0;
};

// MOVEFILE_* flags.
inline constexpr uint32_t kMoveReplaceExisting = 0x1;
inline constexpr uint32_t kMoveCopyAllowed = 0x2;
inline constexpr uint32_t kMoveWriteThrough = 0x8;

// Access rights and dispositions of OpenFile.
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
// Every write lands at the end of the file as one piece, whatever other
// handles or processes write meanwhile (a log shared by several).
inline constexpr uint32_t kFileAppendData = 0x4;

enum class CreateDisposition : uint32_t {
  kCreateNew = 1,         // fails with 80 when the file exists
  kCreateAlways = 2,      // creates or truncates
  kOpenExisting = 3,      // fails with 2 (or 3) when missing
  kOpenAlways = 4,        // opens or creates
  kTruncateExisting = 5,  // opens and truncates; fails when missing
};

struct OpenOptions {
  uint32_t access = kGenericRead;
  CreateDisposition disposition = CreateDisposition::kOpenExisting;
  // For folders that others can write: a symbolic link in the last
  // component is refused with kErrorAccessDenied (never followed), the
  // object must be a regular file (else kErrorAccessDenied), and
  // `permissions` is applied through the open handle, never by path.
  bool safe = false;
  // Host permission bits (for example 0660) set through the handle after
  // the open; 0 leaves them as the host created them.
  uint32_t permissions = 0;
  // A file whose place the opened one is to take (a replacement written
  // beside it): its permission bits, and its owner and group where the
  // process may give them away, are set through the handle after the open,
  // in place of `permissions`. A link there is not followed, and anything
  // but a regular file (or nothing) leaves the new file as `permissions`
  // says. Empty: none.
  std::wstring like = {};
};

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

// An open file; closes itself when destroyed.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; *read = 0 at the end of the file.
  virtual Win32Error Read(void* buffer, size_t size, size_t* read) = 0;
  // Writes all `size` bytes unless an error stops it; *written tells how
  // many reached the file.
  virtual Win32Error Write(const void* data, size_t size, size_t* written) = 0;
  virtual Win32Error Seek(int64_t offset, SeekOrigin origin,
                          int64_t* position) = 0;
  // Cuts or extends the file at the current position (SetEndOfFile).
  virtual Win32Error SetEnd() = 0;
  virtual Win32Error Size(uint64_t* size) = 0;
  // Pushes the file's data to the device (FlushFileBuffers).
  virtual Win32Error Flush() = 0;
};

// PROGRESS_* answers of a copy's progress routine.
enum class CopyProgressAnswer { kContinue = 0, kCancel = 1 };

// Called at the start of a copy (transferred = 0) and after every chunk,
// always from the copying thread.
using CopyProgress = std::function<CopyProgressAnswer(uint64_t total_bytes,
                                                      uint64_t transferred)>;

// Raised (nonzero) by any thread to stop a running copy, like the cancel
// flag of CopyFileEx.
using CopyCancelFlag = std::atomic<int32_t>;

struct CopyOptions {
  // COPY_FILE_FAIL_IF_EXISTS: an existing target gives kErrorFileExists.
  bool fail_if_exists = false;
};

// A finished copy waiting under its temporary name beside the target. Until
// Commit() the target is untouched; destroying an uncommitted copy deletes
// the temporary file.
class StagedCopy {
 public:
  virtual ~StagedCopy() = default;
  // Replaces (or creates) the target in one rename. An existing read-only
  // target or a folder gives kErrorAccessDenied, as on Windows; with
  // fail_if_exists an existing target gives kErrorFileExists.
  virtual Win32Error Commit() = 0;
};

// Temporary names of copies in progress start with this prefix. Walks skip
// them; a copy into a folder removes what earlier, interrupted copies left.
inline constexpr std::wstring_view kTemporaryCopyPrefix = L".korvex-tmp-";
bool IsTemporaryCopyName(std::wstring_view name);

class Folder;

// Whose owner and mode a staged copy takes.
enum class CopyAccess {
  // The source's mode, and its owner and group where the process may give
  // them away: a copy of the file as it is.
  kSource,
  // The place's: the owner, group and mode of the regular file the copy is
  // to replace; with none there, the owner and group of the folder it lands
  // in and the source's mode. A read-only source makes a read-only copy. For
  // copies into people's folders: a document keeps its owner and mode when
  // a new version replaces it, and a new one belongs to whoever owns the
  // folder, never to the process that wrote it.
  kPlace,
};

struct StageOptions {
  CopyAccess access = CopyAccess::kSource;
};

// What a new folder takes over from another one.
struct FolderCreation {
  // The folder whose mode (and owner and group, where the process may give
  // them away) the new one gets; none: the host's default for new folders.
  const Folder* like = nullptr;
};

// A folder held open. Every operation names one entry of it, never a path,
// and reaches the entry from the open folder itself, so that nobody who
// can write somewhere on the way steers it elsewhere:
// - a name is one component: empty, ".", "..", a separator or a character
//   that a Windows name cannot hold gives kErrorInvalidName;
// - no symbolic link is followed; where a file or folder is expected, a
//   link gives kErrorAccessDenied; a folder renamed or swapped for a link
//   after it was opened stays the folder that was opened;
// - names have no length rule of their own: 206 is for paths.
// One thread at a time uses a Folder. The handles and staged copies it
// hands out may outlive it.
class Folder {
 public:
  virtual ~Folder() = default;

  // The Windows path it was opened as, for logs and the logic's length
  // rules; no operation resolves it again.
  virtual const std::wstring& path() const = 0;
  // The folder's own entry; its name is the last component of path().
  virtual Win32Error Info(FindData* info) = 0;
  // Its entries in name order, without "." and ".."; links are reported as
  // FindFirst reports them. An empty folder gives kErrorFileNotFound.
  virtual Win32Error List(std::unique_ptr<FindHandle>* handle,
                          FindData* first) = 0;
  // As List, without the DOS attributes kept beside the entries (hidden,
  // system, archive), as EntryTimeAndSize leaves them out: one lookup per
  // entry fewer, for a caller that looks at names, kinds, sizes and times
  // only.
  virtual Win32Error ListTimesAndSizes(std::unique_ptr<FindHandle>* handle,
                                       FindData* first) = 0;
  // One entry as FindFirst reports it (a link as the link); missing:
  // kErrorFileNotFound.
  virtual Win32Error EntryInfo(std::wstring_view name, FindData* info) = 0;
  // As EntryInfo, without the DOS attributes kept beside the entry (hidden,
  // system, archive): one lookup, for a caller that compares kind, size and
  // times only.
  virtual Win32Error EntryTimeAndSize(std::wstring_view name,
                                      FindData* info) = 0;
  // A sub-folder; a link gives kErrorAccessDenied, a file kErrorDirectory,
  // nothing kErrorPathNotFound.
  virtual Win32Error OpenFolder(std::wstring_view name,
                                std::unique_ptr<Folder>* folder) = 0;
  // A folder some levels below: `relative` is names separated by '\' (or
  // '/'), each taken as OpenFolder takes it, so no link is followed in any
  // component. An empty text or an empty name, "." or ".." gives
  // kErrorInvalidName; a missing or non-folder level on the way
  // kErrorPathNotFound. This implementation opens one level at a time.
  virtual Win32Error OpenPath(std::wstring_view relative,
                              std::unique_ptr<Folder>* folder);
  // A new sub-folder, set up as `like` says before anyone else may enter
  // it; kErrorAlreadyExists when anything has the name. `created`, when
  // given, receives the new folder opened.
  virtual Win32Error CreateFolder(std::wstring_view name,
                                  const FolderCreation& like,
                                  std::unique_ptr<Folder>* created) = 0;
  // As FileSystem::DeleteFile and RemoveDirectory: a link goes as itself.
  virtual Win32Error DeleteFile(std::wstring_view name) = 0;
  virtual Win32Error RemoveFolder(std::wstring_view name) = 0;
  // As FileSystem::MoveFile, from an entry here to `to_name` in `to` (this
  // folder or another one of the same file system, else
  // kErrorInvalidParameter).
  virtual Win32Error Move(std::wstring_view name, Folder& to,
                          std::wstring_view to_name, uint32_t flags) = 0;
  // As FileSystem::StageCopy, from the entry `name` of `source` (a folder
  // of the same file system) to `to_name` here. The source must still be the
  // file that `seen` (what the walk found: volume_serial and file_index)
  // describes and a regular file, else kErrorAccessDenied; it never blocks on a
  // pipe. The copy takes the size the source had when it was opened. Commit
  // replaces the target by name, never through a link, and refuses a folder or
  // a read-only file with kErrorAccessDenied.
  // `options` tell whose owner and mode the copy takes.
  virtual Win32Error StageCopyFrom(Folder& source, std::wstring_view name,
                                   const FindData& seen,
                                   std::wstring_view to_name,
                                   const StageOptions& options,
                                   const CopyProgress& progress,
                                   const CopyCancelFlag* cancel,
                                   std::unique_ptr<StagedCopy>* staged) = 0;
  // The same for a copy of the source as it is (CopyAccess::kSource).
  Win32Error StageCopyFrom(Folder& source, std::wstring_view name,
                           const FindData& seen, std::wstring_view to_name,
                           const CopyProgress& progress,
                           const CopyCancelFlag* cancel,
                           std::unique_ptr<StagedCopy>* staged) {
    return StageCopyFrom(source, name, seen, to_name, StageOptions{}, progress,
                         cancel, staged);
  }
  // As the FileSystem methods of the same names. A link gets its own time;
  // attributes and compression refuse it.
  virtual Win32Error SetAttributes(std::wstring_view name,
                                   uint32_t attributes) = 0;
  virtual Win32Error SetLastWriteTime(std::wstring_view name,
                                      FileTime time) = 0;
  virtual Win32Error SetCompression(std::wstring_view name, bool on) = 0;
  // Pushes everything written on the folder's volume to its device.
  virtual Win32Error Flush() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Folders held open --------------------------------------------------
  // Resolves the path once and holds the folder open. The last component
  // must be a real folder: a link there gives kErrorAccessDenied and
  // nothing is opened; the components above it resolve as configured (a
  // source may lie behind a link its owner made). A file gives
  // kErrorDirectory, nothing kErrorPathNotFound. A file system without
  // folder handles gives kErrorInvalidFunction.
  virtual Win32Error OpenFolder(const std::wstring& path,
                                std::unique_ptr<Folder>* folder);
  // As OpenFolder, but no component below the volume's own folder may be a
  // link: for the folders of a drive that others can write.
  virtual Win32Error OpenFolderWithoutLinks(const std::wstring& path,
                                            std::unique_ptr<Folder>* folder);

  // --- Find --------------------------------------------------------------
  // `pattern` is a path whose last component may hold '*' and '?' ("*" and
  // "*.*" match every name; "." and ".." are reported for "dir\*" except at
  // a volume root, as Windows does). A last component without wildcards
  // looks up that one entry. No match: kErrorFileNotFound; a missing
  // folder: kErrorPathNotFound. On success *first is the first entry and
  // *handle continues the enumeration. Symbolic links are reported with
  // kFileAttributeReparsePoint and never resolved by the enumeration.
  virtual Win32Error FindFirst(const std::wstring& pattern, FindData* first,
                               std::unique_ptr<FindHandle>* handle) = 0;

  // --- Attributes and times -----------------------------------------------
  // The path's own entry (a link is not followed); name = last component.
  virtual Win32Error GetFileInfo(const std::wstring& path, FindData* info) = 0;
  virtual Win32Error GetAttributes(const std::wstring& path,
                                   uint32_t* attributes) = 0;
  // Sets read-only, hidden, system, archive, offline, temporary and
  // not-content-indexed; other bits are ignored as SetFileAttributes does.
  virtual Win32Error SetAttributes(const std::wstring& path,
                                   uint32_t attributes) = 0;
  virtual Win32Error SetLastWriteTime(const std::wstring& path,
                                      FileTime time) = 0;
  // Switches the compression of a file or folder; a file system without
  // compression gives kErrorInvalidFunction, as FAT does on Windows.
  virtual Win32Error SetCompression(const std::wstring& path, bool on) = 0;

  // --- Folders, files, moves ----------------------------------------------
  // kErrorAlreadyExists when anything exists at the path; a missing parent
  // gives kErrorPathNotFound.
  virtual Win32Error CreateDirectory(const std::wstring& path) = 0;
  // kErrorDirNotEmpty when not empty; kErrorDirectory for a file; a
  // read-only folder gives kErrorAccessDenied. A symbolic link to a folder
  // is removed as the link, never through it.
  virtual Win32Error RemoveDirectory(const std::wstring& path) = 0;
  // A read-only file gives kErrorAccessDenied; a folder kErrorAccessDenied.
  virtual Win32Error DeleteFile(const std::wstring& path) = 0;
  // MoveFileEx: files and folders. Without kMoveReplaceExisting an existing
  // target gives kErrorAlreadyExists; with it a read-only target gives
  // kErrorAccessDenied. Across volumes kErrorNotSameDevice unless
  // kMoveCopyAllowed (files only). kMoveWriteThrough returns only after the
  // move reached the device.
  virtual Win32Error MoveFile(const std::wstring& from, const std::wstring& to,
                              uint32_t flags) = 0;

  // --- Copies -----------------------------------------------------------
  // Copies the content, last-write time and attributes of a file into a
  // temporary name beside `to` and leaves it there (see StagedCopy). The
  // target is never opened for writing: after a crash it is the old file
  // or, once committed, the whole new one. `progress` and `cancel` may be
  // empty. A cancel deletes the partial copy and gives
  // kErrorRequestAborted; a full disk kErrorDiskFull.
  virtual Win32Error StageCopy(const std::wstring& from, const std::wstring& to,
                               const CopyOptions& options,
                               const CopyProgress& progress,
                               const CopyCancelFlag* cancel,
                               std::unique_ptr<StagedCopy>* staged) = 0;
  // CopyFileEx: StageCopy, then Commit.
  virtual Win32Error CopyFile(const std::wstring& from, const std::wstring& to,
                              const CopyOptions& options,
                              const CopyProgress& progress,
                              const CopyCancelFlag* cancel);

  // --- File handles -------------------------------------------------------
  virtual Win32Error OpenFile(const std::wstring& path,
                              const OpenOptions& options,
                              std::unique_ptr<File>* file) = 0;

  // --- Volumes ------------------------------------------------------------
  // Free space of the volume holding `path` ("E:", "E:\", or any folder).
  virtual Win32Error GetDiskFreeSpace(const std::wstring& path,
                                      DiskSpace* space) = 0;
  // Pushes everything written on the volume holding `path` to its device.
  virtual Win32Error FlushVolume(const std::wstring& path) = 0;
  // The volume holding `path` (an existing file or folder). A file system
  // that cannot tell gives kErrorInvalidFunction.
  virtual Win32Error GetVolumeInformation(const std::wstring& path,
                                          VolumeInformation* info);
  // Where `path` leads once every link on the way is resolved. A path whose
  // last components do not exist is located by its deepest existing
  // folder, the rest kept as given. A file system that cannot tell gives
  // kErrorInvalidFunction.
  virtual Win32Error LocatePath(const std::wstring& path, PathPlace* place);
  // How the real places of two paths (located as LocatePath does) lie to
  // each other, whatever names, letters or links lead to them.
  virtual Win32Error RelatePlaces(const std::wstring& first,
                                  const std::wstring& second,
                                  PlaceRelation* relation);
  // The roots of the drive letters now present, "C:\" style, by letter.
  virtual std::vector<std::wstring> GetLogicalDriveStrings() = 0;
  // "E:\", "E:" or "\\server\share\"; kNoRootDir for an unknown root.
  virtual DriveType GetDriveType(const std::wstring& root) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_FILE_SYSTEM_H_
