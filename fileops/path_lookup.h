// Looking paths up whatever their length: each lookup runs on the ordinary
// form first and once more on the long form when that one is too long.
// Every lookup reports failure by its result only; callers decide.
#ifndef KORVEX_FILEOPS_PATH_LOOKUP_H_
#define KORVEX_FILEOPS_PATH_LOOKUP_H_

#include <memory>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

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

}  // namespace korvex

#endif  // KORVEX_FILEOPS_PATH_LOOKUP_H_
