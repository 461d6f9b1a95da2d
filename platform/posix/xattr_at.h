// An extended attribute of a folder's entry, looked up from the folder's
// descriptor in one system call (getxattrat, Linux 6.13), never following
// a link. Older kernels have no such call: the caller then takes another
// way, told by ENOSYS, which is remembered so that it is asked once.
#ifndef KORVEX_PLATFORM_POSIX_XATTR_AT_H_
#define KORVEX_PLATFORM_POSIX_XATTR_AT_H_

#include <sys/types.h>

#include <cstddef>

namespace korvex::posix {

// As lgetxattr of `name` in the folder `dir_fd`: the attribute's length,
// or -1 with errno (ENOSYS where the kernel cannot).
ssize_t GetXattrAt(int dir_fd, const char* name, const char* attribute,
                   void* value, size_t size);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_XATTR_AT_H_
