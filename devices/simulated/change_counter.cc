#include "devices/simulated/change_counter.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::simulated {
namespace {

using posix::UniqueFd;
using posix::Win32ErrorFromErrno;

constexpr char kCounterFile[] = "changes.count";
constexpr size_t kCounterBytes = sizeof(uint64_t);
// How long a reader waits before it looks again for a missing counter.
constexpr std::chrono::milliseconds kRetryPeriod{100};

// The futex word is the counter's low half, which every raise changes.
static_assert(std::endian::native == std::endian::little);

uint32_t* FutexWord(uint64_t* counter) {
  return reinterpret_cast<uint32_t*>(counter);
}

UniqueFd OpenFolder(const std::filesystem::path& folder) {
  return UniqueFd(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The counter file of an open folder, as a regular file that holds the
// whole counter (a writer extends a short one); EINVAL when something else
// stands in its place.
UniqueFd OpenCounter(int folder, bool write) {
  UniqueFd fd(::openat(folder, kCounterFile,
                       (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return UniqueFd();
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  if (static_cast<size_t>(info.st_size) < kCounterBytes) {
    if (!write || ::ftruncate(fd.get(), kCounterBytes) != 0) {
      errno = EINVAL;
      return UniqueFd();
    }
  }
  return fd;
}

uint64_t* MapCounter(int fd, bool write) {
  void* memory =
      ::mmap(nullptr, kCounterBytes, write ? PROT_READ | PROT_WRITE : PROT_READ,
             MAP_SHARED, fd, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<uint64_t*>(memory);
}

// A counter at 0 in place of none: written whole under a name of its own,
// then linked into place, so that no reader ever maps a short file and a
// counter made meanwhile by another process is kept.
Win32Error CreateCounterAt(int folder) {
  const std::string temp = std::string(".") + kCounterFile + "." +
                           std::to_string(::getpid()) + "." +
                           std::to_string(::gettid());
  ::unlinkat(folder, temp.c_str(), 0);
  UniqueFd fd(::openat(folder, temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  const uint64_t zero = 0;
  Win32Error result = kErrorSuccess;
  // Readable by every user of the root, whatever the umask.
  if (::fchmod(fd.get(), 0644) != 0 ||
      ::write(fd.get(), &zero, sizeof zero) != sizeof zero) {
    result = Win32ErrorFromErrno(errno);
  } else if (::linkat(folder, temp.c_str(), folder, kCounterFile, 0) != 0 &&
             errno != EEXIST) {
    result = Win32ErrorFromErrno(errno);
  }
  ::unlinkat(folder, temp.c_str(), 0);
  return result;
}

}  // namespace

ChangeCounter::ChangeCounter(std::filesystem::path devices_folder)
    : folder_(std::move(devices_folder)) {
  Mapped(true);
}

ChangeCounter::~ChangeCounter() {
  if (uint64_t* counter = mapped_.load()) ::munmap(counter, kCounterBytes);
}

uint64_t* ChangeCounter::Mapped(bool retry_now) const {
  if (uint64_t* counter = mapped_.load(std::memory_order_acquire)) {
    return counter;
  }
  std::lock_guard<std::mutex> guard(map_mutex_);
  if (uint64_t* counter = mapped_.load(std::memory_order_acquire)) {
    return counter;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!retry_now && now < next_try_) return nullptr;
  next_try_ = now + kRetryPeriod;
  UniqueFd folder = OpenFolder(folder_);
  if (!folder.valid()) return nullptr;
  UniqueFd fd = OpenCounter(folder.get(), false);
  if (!fd.valid()) return nullptr;
  uint64_t* counter = MapCounter(fd.get(), false);
  mapped_.store(counter, std::memory_order_release);
  return counter;
}

Win32Error ChangeCounter::Create() {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  UniqueFd folder = OpenFolder(folder_);
  if (!folder.valid()) return Win32ErrorFromErrno(errno);
  if (::faccessat(folder.get(), kCounterFile, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Win32ErrorFromErrno(errno);
    if (Win32Error error = CreateCounterAt(folder.get())) return error;
  }
  return Mapped(true) != nullptr ? kErrorSuccess : kErrorInvalidData;
}

uint64_t ChangeCounter::Value() const {
  uint64_t* counter = Mapped(false);
  if (counter == nullptr) return 0;
  return std::atomic_ref<uint64_t>(*counter).load(std::memory_order_acquire);
}

Win32Error ChangeCounter::Bump() {
  if (Win32Error error = Create()) return error;
  UniqueFd folder = OpenFolder(folder_);
  if (!folder.valid()) return Win32ErrorFromErrno(errno);
  UniqueFd fd = OpenCounter(folder.get(), true);
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  uint64_t* counter = MapCounter(fd.get(), true);
  if (counter == nullptr) return Win32ErrorFromErrno(errno);
  std::atomic_ref<uint64_t>(*counter).fetch_add(1, std::memory_order_acq_rel);
  ::syscall(SYS_futex, FutexWord(counter), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
  ::munmap(counter, kCounterBytes);
  return kErrorSuccess;
}

uint64_t ChangeCounter::WaitForChange(uint64_t seen,
                                      std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t* counter = Mapped(false);
    const uint64_t now_count = counter == nullptr
                                   ? 0
                                   : std::atomic_ref<uint64_t>(*counter).load(
                                         std::memory_order_acquire);
    if (now_count != seen) return now_count;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return now_count;
    if (counter == nullptr) {
      // Nothing to sleep on yet: look for the counter again shortly.
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, kRetryPeriod));
      continue;
    }
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec relative{.tv_sec = static_cast<time_t>(nanoseconds / 1000000000),
                      .tv_nsec = static_cast<long>(nanoseconds % 1000000000)};
    // Returns at once when the low half no longer holds `seen`, on a wake,
    // on a signal or at the time-out; the loop tells them apart.
    ::syscall(SYS_futex, FutexWord(counter), FUTEX_WAIT,
              static_cast<uint32_t>(seen), &relative, nullptr, 0);
  }
}

}  // namespace korvex::simulated
