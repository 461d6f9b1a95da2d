// FolderWatcher: one thread per entry that waits on its own completion
// port for the entry's change watch and hands every change on to the
// ChangeQueue. Each change resets the quiet seconds and the time of the
// last notification; a read that lost changes marks the entry for a
// rescan, and so does a full queue. Once the watches are in place the
// entry is rescanned once, for what changed while they were being added.
//
// Stop posts a packet to the port and joins the thread: nothing is killed,
// and the thread pushes nothing after the queue was closed.
#ifndef KORVEX_SYNC_FOLDER_WATCHER_H_
#define KORVEX_SYNC_FOLDER_WATCHER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/completion_port.h"
#include "platform/directory_watch.h"
#include "sync/change_queue.h"
#include "sync/sync_run_flags.h"

namespace korvex {

// When the last change was seen, on the loop's clock, shared by the
// watchers (who write it) and the loop (who reads it).
class LastChange {
 public:
  explicit LastChange(Clock::TimePoint start)
      : ticks_(start.time_since_epoch().count()) {}
  void Set(Clock::TimePoint when) {
    ticks_.store(when.time_since_epoch().count());
  }
  Clock::TimePoint Get() const {
    return Clock::TimePoint(Clock::TimePoint::duration(ticks_.load()));
  }

 private:
  std::atomic<Clock::TimePoint::duration::rep> ticks_;
};

struct FolderWatcherParts {
  ChangeNotification& notification;
  ChangeQueue& queue;
  SyncRunFlags& flags;
  Clock& clock;
  LastChange& last_change;
  WatchFilter filter;
};

// What a watcher shows in the run status.
struct FolderWatcherState {
  bool watching = false;
  bool ended = false;  // the entry's folder is gone, or the watch failed
  WatchState watch;
  std::wstring why_not;  // why the folder is not watched
};

class FolderWatcher {
 public:
  // What `parts` refer to must outlive the object.
  FolderWatcher(size_t entry, std::wstring folder,
                const FolderWatcherParts& parts);
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  ~FolderWatcher();

  void Start();
  // Wakes the thread and waits for its end.
  void Stop();

  const std::wstring& folder() const { return folder_; }
  FolderWatcherState State();
  // The reads handed on so far.
  uint64_t reads() const { return reads_.load(); }

 private:
  static constexpr uint64_t kWatchKey = 1;
  static constexpr uint64_t kStopKey = 2;

  void Run();
  void Handle(const WatchRead& read);
  void End(std::wstring why);

  const size_t entry_;
  const std::wstring folder_;
  const FolderWatcherParts parts_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::unique_ptr<CompletionPort> port_;
  std::unique_ptr<DirectoryWatch> watch_;
  FolderWatcherState state_;
  std::atomic<uint64_t> reads_{0};
};

}  // namespace korvex

#endif  // KORVEX_SYNC_FOLDER_WATCHER_H_
