/*
 * Runs an event loop on epoll. One eventfd tagged 0 wakes it for posted handlers and Quit, watched
 * descriptors carry their watch ids as tags, and a map of timers bounds each epoll_wait by the
 * earliest due time. Each pass of Run handles up to 16 ready events, then runs the due timers.
 * Quit sets an atomic flag that every step checks, so Run stops after the current handler. Post
 * and Quit go through a mutex-guarded queue and atomics; the watch and timer maps carry no lock.
 * Stop signals are blocked and read through a signalfd that the loop watches.
 */
#include "platform/posix/epoll_event_loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

// The epoll tag of the wake-up descriptor; watch ids start at 1.
constexpr uint64_t kWakeTag = 0;

class EpollEventLoop final : public EventLoop {
 public:
  EpollEventLoop(UniqueFd epoll, UniqueFd wake)
      : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

  int Run() override {
    while (!quit_.load()) {
      epoll_event events[16];
      int count = ::epoll_wait(epoll_.get(), events, 16, NextTimeoutMs());
      // On EINTR count is -1, so no event is handled but due timers still run.
      if (count < 0 && errno != EINTR) return -1;
      for (int i = 0; i < count && !quit_.load(); ++i) {
        if (events[i].data.u64 == kWakeTag) {
          uint64_t value;
          // Reading the eventfd resets its counter to 0, so any number of Post and Quit writes
          // since the last pass cost one wake-up.
          [[maybe_unused]] ssize_t n =
              ::read(wake_.get(), &value, sizeof value);
          RunPosted();
        } else {
          RunWatch(events[i].data.u64);
        }
      }
      if (!quit_.load()) RunDueTimers();
    }
    // Resetting the flag lets Run be called again; RunPosted left the eventfd readable, so
    // handlers kept by a Quit run early in that next Run.
    quit_.store(false);
    return quit_code_.load();
  }

  void Quit(int code) override {
    quit_code_.store(code);
    // The code is stored before the flag, so Run, once it sees the flag, returns this code.
    quit_.store(true);
    Wake();
  }

  bool Post(Handler handler) override {
    {
      std::lock_guard<std::mutex> guard(posted_mutex_);
      posted_.push_back(std::move(handler));
    }
    return Wake();
  }

  Win32Error WatchDescriptor(int descriptor, Handler handler,
                             WatchId* id) override {
    // Ids start at 1 and only grow, so no watch's tag equals kWakeTag; an id is used up even when
    // epoll_ctl refuses the descriptor.
    const WatchId new_id = next_watch_id_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = new_id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    // Recorded only after epoll accepted the descriptor, so a refused one leaves no watch behind.
    watches_[new_id] = Watch{descriptor, std::move(handler)};
    *id = new_id;
    return kErrorSuccess;
  }

  void Unwatch(WatchId id) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.descriptor, nullptr);
    watches_.erase(it);
  }

  TimerId SetTimer(uint32_t delay_ms, bool repeat, Handler handler) override {
    const TimerId id = next_timer_id_++;
    timers_[id] =
        Timer{Clock::now() + std::chrono::milliseconds(delay_ms),
              std::chrono::milliseconds(delay_ms), repeat, std::move(handler)};
    return id;
  }

  void KillTimer(TimerId id) override { timers_.erase(id); }

 private:
  struct Watch {
    int descriptor;
    Handler handler;
  };
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period;
    bool repeat;
    Handler handler;
  };

  bool Wake() {
    const uint64_t one = 1;
    return ::write(wake_.get(), &one, sizeof one) == sizeof one;
  }

  void RunPosted() {
    std::deque<Handler> batch;
    {
      std::lock_guard<std::mutex> guard(posted_mutex_);
      batch.swap(posted_);
    }
    while (!batch.empty() && !quit_.load()) {
      Handler handler = std::move(batch.front());
      batch.pop_front();
      handler();
    }
    if (!batch.empty()) {
      // Quit came first: keep the rest, in order, for a later Run.
      std::lock_guard<std::mutex> guard(posted_mutex_);
      // Pushed to the front in reverse, so leftovers keep their order ahead of handlers posted
      // meanwhile: leftovers A, B with C posted gives A, B, C.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        posted_.push_front(std::move(*it));
      }
      Wake();
    }
  }

  void RunWatch(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;  // unwatched by an earlier handler
    // A copy, so that a handler may unwatch itself.
    Handler handler = it->second.handler;
    handler();
  }

  int NextTimeoutMs() const {
    if (timers_.empty()) return -1;
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [id, timer] : timers_) {
      if (timer.due < earliest) earliest = timer.due;
    }
    const auto now = Clock::now();
    if (earliest <= now) return 0;
    // Rounded up, so that the loop never wakes just before a timer is due.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
    return static_cast<int>(std::min<int64_t>(wait.count(), INT_MAX));
  }

  void RunDueTimers() {
    const auto now = Clock::now();
    std::vector<TimerId> due;
    for (const auto& [id, timer] : timers_) {
      if (timer.due <= now) due.push_back(id);
    }
    for (TimerId id : due) {
      if (quit_.load()) return;
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;  // killed by an earlier handler
      // Copied before a one-shot timer is erased, so the handler outlives its entry and may set or
      // kill timers.
      Handler handler = it->second.handler;
      if (it->second.repeat) {
        it->second.due = now + it->second.period;
      } else {
        timers_.erase(it);
      }
      handler();
    }
  }

  const UniqueFd epoll_;
  const UniqueFd wake_;
  std::atomic<bool> quit_{false};
  std::atomic<int> quit_code_{0};
  std::mutex posted_mutex_;
  std::deque<Handler> posted_;
  std::map<WatchId, Watch> watches_;
  WatchId next_watch_id_ = 1;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_id_ = 1;
};

}  // namespace

std::unique_ptr<EventLoop> NewEpollEventLoop() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return nullptr;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return nullptr;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
    return nullptr;
  }
  return std::make_unique<EpollEventLoop>(std::move(epoll), std::move(wake));
}

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

bool BlockStopSignals() {
  const sigset_t signals = StopSignals();
  return ::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

bool WatchStopSignals(EventLoop& loop, EventLoop::Handler handler) {
  const sigset_t signals = StopSignals();
  if (!BlockStopSignals()) return false;
  // Kept open for the life of the process, like the signal mask.
  int descriptor = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (descriptor < 0) return false;
  EventLoop::WatchId id;
  return loop.WatchDescriptor(
             descriptor,
             [descriptor, handler = std::move(handler)] {
               signalfd_siginfo info;
               // The signalfd is non-blocking: every pending signal is read until the read fails,
               // so several signals at once call the handler once.
               while (::read(descriptor, &info, sizeof info) == sizeof info) {
               }
               handler();
             },
             &id) == kErrorSuccess;
}

}  // namespace korvex::posix
