/*
 * Runs one thread per entry that sets up a completion port and a directory watch, then forwards
 * each read's changes to the shared queue. Start launches Run on that thread. Stop raises
 * stopping_ and posts to the port under mutex_, so Stop and Run's publishing of port_ exclude each
 * other. State() copies state_ under the same mutex, with the live watch state added once watch_
 * is set.
 */
#include "sync/folder_watcher.h"

#include <utility>

namespace korvex {

FolderWatcher::FolderWatcher(size_t entry, std::wstring folder,
                             const FolderWatcherParts& parts)
    : entry_(entry), folder_(std::move(folder)), parts_(parts) {}

FolderWatcher::~FolderWatcher() { Stop(); }

void FolderWatcher::Start() {
  // Assigning to a std::thread that is still joinable calls std::terminate, so a second Start does
  // nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void FolderWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // If port_ is still null, there is nothing to post to; Run sees stopping_ before it publishes
    // the port and returns instead.
    if (port_) port_->Post(kStopKey, 0);
  }
  // The join happens outside the lock because Run takes mutex_ in End and when it publishes the
  // port; holding the lock here could deadlock.
  if (thread_.joinable()) thread_.join();
}

FolderWatcherState FolderWatcher::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  FolderWatcherState state = state_;
  if (watch_) state.watch = watch_->State();
  return state;
}

void FolderWatcher::End(std::wstring why) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.watching = false;
  state_.ended = true;
  state_.why_not = std::move(why);
}

void FolderWatcher::Run() {
  std::unique_ptr<CompletionPort> port = parts_.notification.NewPort();
  if (!port) {
    End(L"no completion port");
    return;
  }
  std::unique_ptr<DirectoryWatch> watch;
  const Win32Error error =
      parts_.notification.Watch(folder_, parts_.filter, &watch);
  if (error != kErrorSuccess) {
    End(L"cannot be watched (error " + std::to_wstring(error) + L")");
    return;
  }
  if (port->Associate(*watch, kWatchKey) != kErrorSuccess) {
    End(L"the watch cannot be waited on");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop has already run and posted nothing, so waiting on this port would never end; the local
    // port and watch are destroyed on return.
    if (stopping_) return;
    port_ = std::move(port);
    watch_ = std::move(watch);
    state_.watching = true;
  }
  // What changed during the start-up pass and while the watches were
  // being added.
  parts_.queue.RequestRescan(entry_, L"its watches are in place");
  for (;;) {
    const PortPacket packet = port_->Wait(CompletionPort::kNoTimeout);
    // A posted packet only ever comes from Stop. Results that are neither posted nor a completion
    // are ignored.
    if (packet.what == PortWait::kPosted) return;
    if (packet.what != PortWait::kCompletion) continue;
    WatchRead read = watch_->Read();
    // This is checked after the read and before Handle, so a read that completes after Close
    // pushes nothing.
    if (parts_.queue.closed()) return;
    Handle(read);
    // Counted only after Handle, so a caller polling reads() sees every push of that read already
    // made.
    reads_.fetch_add(1);
    if (read.ended) {
      End(L"the folder is gone");
      return;
    }
  }
}

void FolderWatcher::Handle(const WatchRead& read) {
  if (!read.changes.empty()) {
    // A stop (-1) stays a stop.
    int32_t idle = parts_.flags.idle_seconds.load();
    // Only a positive value is zeroed. A failed exchange reloads idle, so a concurrent bump is
    // retried, while a -1 stop written meanwhile ends the loop unchanged.
    while (idle > 0 &&
           !parts_.flags.idle_seconds.compare_exchange_weak(idle, 0)) {
    }
    parts_.last_change.Set(parts_.clock.Now());
  }
  for (const WatchChange& change : read.changes) {
    parts_.queue.Push(
        ChangeNotice{change.action, change.path, change.old_path, entry_});
  }
  // The rescan request comes after the pushes of the same read.
  if (read.rescan) parts_.queue.RequestRescan(entry_, read.why);
}

}  // namespace korvex
