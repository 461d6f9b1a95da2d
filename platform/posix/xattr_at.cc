#include "platform/posix/xattr_at.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace korvex::posix {
namespace {

// The call and its argument block are newer than the kernel headers this
// is built with; both are fixed by the kernel's ABI.
#ifndef __NR_getxattrat
constexpr long kGetXattrAt = 464;
#else
constexpr long kGetXattrAt = __NR_getxattrat;
#endif

struct XattrArgs {
  alignas(8) uint64_t value;
  uint32_t size;
  uint32_t flags;
};

std::atomic<bool> g_missing{false};

}  // namespace

ssize_t GetXattrAt(int dir_fd, const char* name, const char* attribute,
                   void* value, size_t size) {
  if (g_missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<uintptr_t>(value),
                 static_cast<uint32_t>(size), 0};
  const long length = syscall(kGetXattrAt, dir_fd, name, AT_SYMLINK_NOFOLLOW,
                              attribute, &args, sizeof args);
  if (length < 0 && errno == ENOSYS) {
    g_missing.store(true, std::memory_order_relaxed);
  }
  return length;
}

}  // namespace korvex::posix
