/*
 * Backs each scripted watch with a non-blocking eventfd: Deliver queues a read and adds to the
 * eventfd counter, making the handle readable to the epoll port the code under test waits on, and
 * Read empties the counter and merges the whole queue. ScriptedChangeNotification keeps a
 * non-owning pointer per folder so a test can reach a watch through WatchOf.
 */
#include "platform/testing/scripted_directory_watch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/posix/epoll_completion_port.h"

namespace korvex::testing {

ScriptedDirectoryWatch::ScriptedDirectoryWatch(std::wstring folder,
                                               WatchFilter filter)
    : folder_(std::move(folder)),
      filter_(std::move(filter)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScriptedDirectoryWatch::~ScriptedDirectoryWatch() {
  if (wake_ >= 0) ::close(wake_);
}

void ScriptedDirectoryWatch::Deliver(WatchRead read) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(std::move(read));
  }
  const uint64_t one = 1;
  // Written after the lock is released; each delivery adds one to the counter.
  [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
}

void ScriptedDirectoryWatch::Deliver(std::vector<WatchChange> changes) {
  WatchRead read;
  read.changes = std::move(changes);
  Deliver(std::move(read));
}

void ScriptedDirectoryWatch::SetState(WatchState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(state);
}

size_t ScriptedDirectoryWatch::ReadsTaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

intptr_t ScriptedDirectoryWatch::WaitHandle() const { return wake_; }

WatchRead ScriptedDirectoryWatch::Read() {
  uint64_t count = 0;
  // Reading an eventfd returns its counter and resets it to zero; with nothing delivered it
  // returns at once instead of blocking.
  [[maybe_unused]] ssize_t read = ::read(wake_, &count, sizeof count);
  std::lock_guard<std::mutex> lock(mutex_);
  WatchRead merged;
  if (reads_.empty()) return merged;
  while (!reads_.empty()) {
    WatchRead& next = reads_.front();
    for (WatchChange& change : next.changes) {
      merged.changes.push_back(std::move(change));
    }
    // Only the first rescan's reason is kept; changes keep delivery order, and ended holds if any
    // delivery ended.
    if (next.rescan && !merged.rescan) {
      merged.rescan = true;
      merged.why = next.why;
    }
    merged.ended = merged.ended || next.ended;
    reads_.pop_front();
    // Counts deliveries, not calls: two queued deliveries add 2 in one Read.
    ++taken_;
  }
  return merged;
}

WatchState ScriptedDirectoryWatch::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

Win32Error ScriptedChangeNotification::Watch(
    const std::wstring& folder, const WatchFilter& filter,
    std::unique_ptr<DirectoryWatch>* watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused folder gets its error and no watch; *watch is left untouched.
  if (auto refused = refused_.find(folder); refused != refused_.end()) {
    return refused->second;
  }
  auto made = std::make_unique<ScriptedDirectoryWatch>(folder, filter);
  watches_[folder] = made.get();
  *watch = std::move(made);
  made_.notify_all();
  return kErrorSuccess;
}

std::unique_ptr<CompletionPort> ScriptedChangeNotification::NewPort() {
  return posix::NewEpollCompletionPort();
}

ScriptedDirectoryWatch* ScriptedChangeNotification::WatchOf(
    const std::wstring& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Yields nullptr if no watch for folder appears within ten seconds.
  made_.wait_for(lock, std::chrono::seconds(10),
                 [&] { return watches_.contains(folder); });
  auto found = watches_.find(folder);
  return found == watches_.end() ? nullptr : found->second;
}

void ScriptedChangeNotification::Refuse(const std::wstring& folder,
                                        Win32Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_[folder] = error;
}

}  // namespace korvex::testing
