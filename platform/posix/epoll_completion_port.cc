/*
 * Implements a completion port with one epoll instance and one eventfd. Associate registers a
 * source's wait descriptor for readability under its key. Post queues a packet in a mutex-guarded
 * deque, then writes the eventfd so that a blocked Wait returns. Each pass of Wait takes a posted
 * packet first, then blocks in epoll_wait for one event. An eventfd event only empties its counter
 * and loops back to the queue; any other event returns as a completion with its key and zero
 * bytes.
 */
#include "platform/posix/epoll_completion_port.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// The epoll data of the eventfd; associated sources carry their key.
constexpr uint64_t kWakeTag = UINT64_MAX;

class EpollCompletionPort final : public CompletionPort {
 public:
  EpollCompletionPort(UniqueFd epoll, UniqueFd wake)
      : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

  Win32Error Associate(const PortSource& source, uint64_t key) override {
    const intptr_t fd = source.WaitHandle();
    // A key equal to kWakeTag is refused because Wait would take that source's events for the
    // eventfd's and swallow them.
    if (fd < 0 || key == kWakeTag) return kErrorInvalidParameter;
    epoll_event event{};
    // Level-triggered: a source stays ready, and Wait keeps returning its key, until its owner
    // drains it.
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, static_cast<int>(fd),
                    &event) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  Win32Error Post(uint64_t key, uint32_t bytes) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Queued before the eventfd write, so the Wait woken by that write finds the packet waiting.
      posted_.push_back({PortWait::kPosted, key, bytes});
    }
    const uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) != sizeof one) {
      return Win32ErrorFromErrno(errno);
    }
    return kErrorSuccess;
  }

  PortPacket Wait(std::chrono::milliseconds timeout) override {
    for (;;) {
      if (std::optional<PortPacket> posted = TakePosted()) return *posted;
      epoll_event event{};
      // A negative timeout waits without end; longer ones are clamped to INT32_MAX milliseconds,
      // the most epoll_wait's int accepts.
      const int ms =
          timeout.count() < 0
              ? -1
              : static_cast<int>(std::min<int64_t>(timeout.count(), INT32_MAX));
      const int n = ::epoll_wait(epoll_.get(), &event, 1, ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {PortWait::kFailed, 0, 0};
      }
      if (n == 0) return {PortWait::kTimeout, 0, 0};
      if (event.data.u64 == kWakeTag) {
        uint64_t count = 0;
        // Emptied here; the packets themselves wait in posted_.
        [[maybe_unused]] ssize_t ignored =
            ::read(wake_.get(), &count, sizeof count);
        continue;
      }
      // Readiness carries no transfer count, so bytes is 0.
      return {PortWait::kCompletion, event.data.u64, 0};
    }
  }

 private:
  std::optional<PortPacket> TakePosted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return std::nullopt;
    PortPacket packet = posted_.front();
    posted_.pop_front();
    return packet;
  }

  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::deque<PortPacket> posted_;
};

}  // namespace

std::unique_ptr<CompletionPort> NewEpollCompletionPort() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll.valid() || !wake.valid()) return nullptr;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
    return nullptr;
  }
  return std::make_unique<EpollCompletionPort>(std::move(epoll),
                                               std::move(wake));
}

}  // namespace korvex::posix
