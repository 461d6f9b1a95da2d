// The path rules and small file operations that every part of the backup
// service uses: the long-path retry ("\\?\" and "\\?\UNC\" forms), folder
// lookups and creation with missing parents, the syntax check of a path,
// the per-file source check, the compression switch, the place of the
// service's data files and the share part of a UNC path.
//
// Paths are Windows-style text: drive paths ("C:\..." ) and UNC paths
// ("\\server\share\..."). Lengths count UTF-16 units, as the host does.
// Every operation reports failure by its result only; callers decide.
#ifndef KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_
#define KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backup_service/result_code.h"
#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

// An ordinary path this long or longer fails with 206
// (kErrorFilenameExcedRange); its long form works.
inline constexpr size_t kMaxPathLength = 260;

// The long form of a path: "\\?\" + "C:\..." for a drive path,
// "\\?\UNC\server\share\..." for "\\server\share\...". A path already in a
// long form is returned as it is; any other path (relative, "\x") gives
// the empty text, which makes a retry fail.
std::wstring ToLongPath(std::wstring_view path);

// The long form of a path where it has one, else the path as given.
std::wstring LongOrSame(const std::wstring& path);

// Runs `operation` (taking a const std::wstring& path, returning a
// Win32Error) on the path, and once more on its long form when the ordinary
// form is too long. Returns the last result.
template <typename Operation>
Win32Error WithLongPathRetry(std::wstring_view path, Operation&& operation) {
  Win32Error error = operation(std::wstring(path));
  if (error != kErrorFilenameExcedRange) return error;
  std::wstring long_path = ToLongPath(path);
  if (long_path.empty() || long_path == path) return error;
  return operation(long_path);
}

// Starts an enumeration of every entry of `folder` (pattern folder + "\*.*";
// a final backslash of the folder is not doubled), retrying in the long
// form when the ordinary one is too long. On success *first holds the first
// entry and *handle continues the enumeration, as FileSystem::FindFirst.
Win32Error FindFirstLong(FileSystem& files, std::wstring_view folder,
                         FindData* first, std::unique_ptr<FindHandle>* handle);

// Looks one path up (no wildcards: the path names itself) and fills *data;
// false when nothing is there or the path is empty.
bool ExistsLong(FileSystem& files, std::wstring_view path, FindData* data);

// True when the path is an existing folder (or a link to one). A bare drive
// text such as "E:" always passes, whether or not the drive answers.
bool IsDirectoryLong(FileSystem& files, std::wstring_view path);

// Creates the folder and its missing parents, in the long form when the
// path is too long for the ordinary one. An existing folder gives false:
// callers test IsDirectoryLong first.
bool CreateFolderLong(FileSystem& files, std::wstring_view folder);

// Creates the missing ancestors of `folder` (not the folder itself): climbs
// until a parent can be created, then creates the rest back down. False
// when the text holds no backslash, when the parent already exists, or
// when a creation fails; it is meant to follow a failed creation of the
// folder itself.
bool CreateParents(FileSystem& files, std::wstring_view folder);

// Syntax check of an ordinary path: "X:" with a letter X, 2 to 260 units,
// or "\\..." with 13 to 260 units; and none of / : ? " < > | from the third
// character on ('*' and '\' are allowed).
bool IsValidPath(std::wstring_view path);

// CheckSourceFile's verdicts.
enum class SourceCheck : uint32_t {
  kAccepted = 0,
  kInvalid = 1,
  kNotSupported = static_cast<uint32_t>(ResultCode::kFileNotSupported),
};

// Whether a file found by a walk may be backed up: the path must be a
// drive path "X:\..." of 4 to 260 units or a UNC path with at least four
// backslashes (kInvalid otherwise); then hidden, system and encrypted files
// are kNotSupported and offline ones kInvalid.
SourceCheck CheckSourceFile(std::wstring_view path, const FindData& data);

// Makes sure the folder of a file path exists (created with its parents
// when missing) and is a sound drive or UNC path. False when the path holds
// no backslash or the folder cannot be made. Folders too long for the
// ordinary form pass: they are reached through the long form.
bool EnsureParentFolder(FileSystem& files, std::wstring_view file_path);

// Backslashes counted from the start of the text, stopping at its end or as
// soon as the count reaches `limit`.
int CountBackslashes(std::wstring_view text, int limit);

// Switches the compression of a file or folder on a drive path (never a UNC
// path, never the long form). True when the entry ends up in the wanted
// state; false when it is missing or the volume refuses.
bool SetCompression(FileSystem& files, std::wstring_view path, bool on);

// The common application-data folder followed by `relative`, which starts
// with a backslash ("\Korvex\ZUV\" + "log"). The folder is created when
// missing; the empty text when it cannot be.
std::wstring DataFilePath(FileSystem& files, std::wstring_view relative);

// For a path that starts with two backslashes and holds a backslash after
// its server name and another after its share name: true and "\\server\share"
// in *root. Otherwise false and *root emptied.
bool UncShareRoot(std::wstring_view path, std::wstring* root);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_
