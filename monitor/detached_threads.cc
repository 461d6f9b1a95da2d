#include "monitor/detached_threads.h"

#include <thread>
#include <utility>

namespace korvex {

void DetachedThreads::Start(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  std::thread([this, body = std::move(body)]() mutable {
    body();
    body = nullptr;
    // Notified under the lock: a waiter that then destroys this object
    // cannot do so before the notification is done.
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    ended_.notify_all();
  }).detach();
}

bool DetachedThreads::WaitForAll(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace korvex
