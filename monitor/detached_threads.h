// Threads that are started and let go. The monitor never joins its
// listener, poll and action threads: they end by themselves when their
// device goes or a stop event is set, or else with the process. They are
// counted all the same, so that whoever owns what they use (a test) can
// wait for the last of them before taking it away.
#ifndef KORVEX_MONITOR_DETACHED_THREADS_H_
#define KORVEX_MONITOR_DETACHED_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace korvex {

class DetachedThreads {
 public:
  // Runs `body` on a new thread that is not joined. What `body` holds is
  // released before the thread counts as ended.
  void Start(std::function<void()> body);

  // True once every thread started here has ended; false when `timeout`
  // passed first.
  bool WaitForAll(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  size_t running_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_DETACHED_THREADS_H_
