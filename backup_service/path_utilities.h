// The backup's own checks and settings on paths: the per-file source check,
// the compression switch of a destination and the place of the service's
// data files. The path rules that the sync shares (long paths, folder
// trees, the syntax check) live in fileops/.
//
// Every operation reports failure by its result only; callers decide.
#ifndef KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_
#define KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "backup_service/result_code.h"
#include "platform/file_system.h"

namespace korvex {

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

// Switches the compression of a file or folder on a drive path (never a UNC
// path, never the long form). True when the entry ends up in the wanted
// state; false when it is missing or the volume refuses.
bool SetCompression(FileSystem& files, std::wstring_view path, bool on);

// The common application-data folder followed by `relative`, which starts
// with a backslash ("\Korvex\ZUV\" + "log"). The folder is created when
// missing; the empty text when it cannot be.
std::wstring DataFilePath(FileSystem& files, std::wstring_view relative);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_PATH_UTILITIES_H_
