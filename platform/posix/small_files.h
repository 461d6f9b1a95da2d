// Small state files kept beside each other in one folder, reached through
// the folder's descriptor so that no link is ever followed: whole reads,
// atomic replacement, and folders made on demand.
#ifndef KORVEX_PLATFORM_POSIX_SMALL_FILES_H_
#define KORVEX_PLATFORM_POSIX_SMALL_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"
#include "platform/win32_error.h"

namespace korvex::posix {

// The folder `name` in `parent`; invalid (errno set) when it is missing,
// not a folder or a link.
UniqueFd OpenFolderAt(int parent, const char* name);

// The whole content of the regular file `name`: 2 when it is missing, an
// error for a link (never followed), 5 for anything but a regular file, 13
// when it is larger than `limit` bytes.
Win32Error ReadSmallFileAt(int folder, const char* name, size_t limit,
                           std::string* text);

// Reads what is left of an open file into *text: 13 when that is more
// than `limit` bytes.
Win32Error ReadRestOfFile(int fd, size_t limit, std::string* text);

// Writes all of `text` at the file's position, going on after a signal or
// a short write.
Win32Error WriteAllTo(int fd, std::string_view text);

// Replaces `name` with `text`: the temporary file `temp` written and
// synced, renamed over `name`, then the folder synced. A crash leaves the
// old file or the new one, never a mix.
Win32Error ReplaceFileAt(int folder, const char* name, const char* temp,
                         std::string_view text);

// Creates the folder `name` in `parent` unless it is one already; a link
// or a file in its place is refused with 5.
Win32Error EnsureFolderAt(int parent, const char* name);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SMALL_FILES_H_
