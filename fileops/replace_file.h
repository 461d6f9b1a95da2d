// Replacing a small file whole: the new content is written to a temporary
// beside the file, pushed to the device, given the old file's attributes,
// owner and mode, and renamed over the file. A crash, a pulled drive or a
// full disk at any moment leaves the old content or the new one, never a
// cut file.
#ifndef KORVEX_FILEOPS_REPLACE_FILE_H_
#define KORVEX_FILEOPS_REPLACE_FILE_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

// The temporary of a replacement is the file's name behind this prefix,
// in the same folder. One left by a crash is reused by the next
// replacement.
inline constexpr std::wstring_view kReplacementPrefix = L".korvex-new-";

// The temporary that a replacement of `path` writes.
std::wstring ReplacementPath(std::wstring_view path);

// Writes `bytes` as the whole content of the file at `path`, created when
// missing. Files are opened without following a link in the last
// component. A folder, a link or a read-only file at `path` is refused
// with kErrorAccessDenied (a read-only file is not rewritten on Windows
// either). On failure the file is as it was and the temporary is gone.
Win32Error ReplaceFileContent(FileSystem& files, const std::wstring& path,
                              std::string_view bytes);

}  // namespace korvex

#endif  // KORVEX_FILEOPS_REPLACE_FILE_H_
