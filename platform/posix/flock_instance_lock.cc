#include "platform/posix/flock_instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// While the lock is held but names no live holder (the holder has just
// taken it and not yet written its name), a stop looks again this often,
// at most this many times.
constexpr auto kHolderRetry = std::chrono::milliseconds(10);
constexpr int kHolderRetries = 500;

struct HolderName {
  pid_t pid = 0;
  uint64_t start = 0;
};

std::filesystem::path LockPath(std::wstring_view name) {
  std::string file = EncodeUtf8(StripObjectNamespace(name));
  for (char& c : file) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return KorvexRoot() / "run" / (file + ".lock");
}

// The start time of a process in clock ticks since boot; nothing when it
// does not exist or has ended (a zombie that nobody has reaped yet, as a
// process whose parent went first can stay where no init reaps).
std::optional<uint64_t> StartTimeOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  if (ReadRestOfFile(fd.get(), 4096, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  // The name in parentheses may hold blanks and ")": the fields go on
  // after the last ")". The start time is the 22nd field, the 20th after
  // it.
  size_t at = text.rfind(')');
  if (at == std::string::npos || at + 2 >= text.size()) return std::nullopt;
  const char state = text[at + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;
  for (int field = 0; field < 20; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  uint64_t start = 0;
  const char* begin = text.data() + at + 1;
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), start);
  if (error != std::errc() || end == begin) return std::nullopt;
  return start;
}

std::string NameText(pid_t pid, uint64_t start) {
  return std::to_string(pid) + "\n" + std::to_string(start) + "\n";
}

std::optional<HolderName> ParseName(std::string_view text) {
  HolderName name;
  const size_t line = text.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  auto parsed = std::from_chars(text.data(), text.data() + line, name.pid);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + line ||
      name.pid <= 0) {
    return std::nullopt;
  }
  text.remove_prefix(line + 1);
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  parsed = std::from_chars(text.data(), text.data() + end, name.start);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + end) {
    return std::nullopt;
  }
  return name;
}

// The live process that the lock file names, if any.
std::optional<HolderName> LiveHolder(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0 ||
      ReadRestOfFile(fd, 256, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  std::optional<HolderName> name = ParseName(text);
  if (!name || StartTimeOf(name->pid) != name->start) return std::nullopt;
  return name;
}

// Waits at most timeout_ms (-1: no limit) for the process of `pidfd` to
// end; true when it has.
bool WaitForEnd(int pidfd, int timeout_ms) {
  using SteadyClock = std::chrono::steady_clock;
  const auto deadline =
      SteadyClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - SteadyClock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

int SendSignal(int pidfd, int signal) {
  return static_cast<int>(
      ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

class FlockInstanceLock final : public InstanceLock {
 public:
  Win32Error Claim(std::wstring_view name, bool* held_elsewhere) override {
    *held_elsewhere = false;
    const std::filesystem::path path = LockPath(name);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return Win32ErrorFromErrno(error.value());
    // Close-on-exec: a program this process starts must not keep the lock
    // alive after this process has ended.
    UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return Win32ErrorFromErrno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISREG(info.st_mode)) return kErrorAccessDenied;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        *held_elsewhere = true;
        return kErrorSuccess;
      }
      return Win32ErrorFromErrno(errno);
    }
    const pid_t pid = ::getpid();
    const std::string text = NameText(pid, StartTimeOf(pid).value_or(0));
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), text.data(), text.size(), 0) !=
            static_cast<ssize_t>(text.size())) {
      return Win32ErrorFromErrno(errno);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(fd));
    return kErrorSuccess;
  }

  Win32Error Holder(std::wstring_view name, ProcessId* holder) override {
    *holder = 0;
    UniqueFd fd(
        ::open(LockPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
    }
    // The name alone tells: a lock taken without asking would refuse a
    // start that comes at that moment.
    if (std::optional<HolderName> live = LiveHolder(fd.get())) {
      *holder = static_cast<ProcessId>(live->pid);
    }
    return kErrorSuccess;
  }

  Win32Error StopHolder(std::wstring_view name, uint32_t grace_ms,
                        ProcessId* stopped) override {
    *stopped = 0;
    const std::filesystem::path path = LockPath(name);
    const int grace = static_cast<int>(std::min<uint32_t>(grace_ms, INT_MAX));
    int retries = 0;
    for (;;) {
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) {
        return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
      }
      // Free: nobody runs (closing the descriptor gives it up again).
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return kErrorSuccess;
      if (errno != EWOULDBLOCK) return Win32ErrorFromErrno(errno);

      std::optional<HolderName> holder = LiveHolder(fd.get());
      UniqueFd pidfd;
      if (holder) {
        pidfd.Reset(
            static_cast<int>(::syscall(SYS_pidfd_open, holder->pid, 0)));
        // The id may have passed to another process between the look and
        // the pidfd: only a pidfd of the named process is used.
        if (pidfd.valid() && StartTimeOf(holder->pid) != holder->start) {
          pidfd.Reset();
        }
      }
      if (!pidfd.valid()) {
        if (++retries > kHolderRetries) return kErrorTimeout;
        std::this_thread::sleep_for(kHolderRetry);
        continue;
      }
      if (SendSignal(pidfd.get(), SIGTERM) != 0) {
        if (errno == EPERM) return kErrorAccessDenied;
        if (errno != ESRCH) return Win32ErrorFromErrno(errno);
      }
      if (!WaitForEnd(pidfd.get(), grace)) {
        if (SendSignal(pidfd.get(), SIGKILL) != 0 && errno != ESRCH) {
          return Win32ErrorFromErrno(errno);
        }
        WaitForEnd(pidfd.get(), -1);
      }
      *stopped = static_cast<ProcessId>(holder->pid);
      retries = 0;
    }
  }

 private:
  std::mutex mutex_;
  // The descriptors of the locks this process holds, open until it ends.
  std::vector<UniqueFd> held_;
};

}  // namespace

std::unique_ptr<InstanceLock> NewFlockInstanceLock() {
  return std::make_unique<FlockInstanceLock>();
}

}  // namespace korvex::posix
