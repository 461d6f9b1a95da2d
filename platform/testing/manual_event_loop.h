// An EventLoop whose handlers run when the test says so, on the test's own
// thread: RunPending stands for the loop's turn of the real program. Posts
// may come from any thread. It has no descriptors to watch; its timers
// fire only when the test calls RunTimers, whatever their delay.
#ifndef KORVEX_PLATFORM_TESTING_MANUAL_EVENT_LOOP_H_
#define KORVEX_PLATFORM_TESTING_MANUAL_EVENT_LOOP_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/event_loop.h"

namespace korvex::testing {

class ManualEventLoop final : public EventLoop {
 public:
  // Runs handlers as they are posted until Quit.
  int Run() override;
  void Quit(int code) override;
  bool Post(Handler handler) override;
  // kErrorNotSupported: a test has no host descriptors to give.
  Win32Error WatchDescriptor(int descriptor, Handler handler,
                             WatchId* id) override;
  void Unwatch(WatchId id) override;
  TimerId SetTimer(uint32_t delay_ms, bool repeat, Handler handler) override;
  void KillTimer(TimerId id) override;

  // Runs the handlers posted so far, and those they post, on the calling
  // thread; returns how many ran.
  size_t RunPending();

  // Fires every timer that is set now once, in the order they were set (a
  // one-shot timer is then finished), as if its delay had passed; then
  // runs what is pending. Returns how many timers fired.
  size_t RunTimers();
  // Timers set and not yet finished or killed.
  size_t TimersSet();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Handler> queue_;
  std::optional<int> quit_code_;
  TimerId next_timer_ = 0;
  struct Timer {
    bool repeat;
    Handler handler;
  };
  std::map<TimerId, Timer> timers_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_MANUAL_EVENT_LOOP_H_
