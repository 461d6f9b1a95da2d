// The attributes of one file or folder in the namespace's terms: how the
// inode, its flags and user.DOSATTRIB read as a FindData, and how
// attributes and compression are set through an open descriptor. Shared by
// the path operations and the folder handles.
#ifndef KORVEX_PLATFORM_POSIX_ENTRY_ATTRIBUTES_H_
#define KORVEX_PLATFORM_POSIX_ENTRY_ATTRIBUTES_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace korvex::posix {

// No write bit for anyone: what Windows calls read-only.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Whether a move of the entry `source` may take the place of `target`
// (null: nothing has the name): kErrorSuccess, or the error MoveFileEx
// gives. The same file under both names is no conflict.
Win32Error CheckMoveTarget(const struct stat& source, const struct stat* target,
                           bool replace);

// Fills `data` from an entry's statx record. `xattr_bits` are the bits of
// its user.DOSATTRIB (0 when none); `link_to_folder` tells, for a link,
// whether it points at a folder.
void FindDataFromStatx(const struct statx& stx, uint32_t xattr_bits,
                       bool link_to_folder, const std::wstring& name,
                       FindData* data);

// The bits kept in a user.DOSATTRIB value; 0 for none or a value that is no
// DOS attribute.
uint32_t DosBitsFromXattr(const char* value, ssize_t length);

// The user.DOSATTRIB bits of the file or folder open at `fd`.
uint32_t ReadDosBits(int fd);

// Sets the attributes of the file or folder open at `fd` (its inode `st`,
// the xattr bits it has now) as FileSystem::SetAttributes does.
Win32Error ApplyAttributes(int fd, const struct stat& st, uint32_t old_bits,
                           uint32_t attributes);

// Switches the compression flag of the file or folder open at `fd` as
// FileSystem::SetCompression does.
Win32Error ApplyCompression(int fd, bool on);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_ENTRY_ATTRIBUTES_H_
