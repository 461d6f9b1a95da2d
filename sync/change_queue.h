// ChangeQueue: the notifications of every watcher on their way to the
// watch loop, first in, first out, under one lock. It holds at most a
// bound of them; a watcher that finds it full drops the notification and
// its entry is marked for a rescan, so that nothing is lost, only
// gathered again from the files. Once closed (the loop is ending) it takes
// nothing more.
#ifndef KORVEX_SYNC_CHANGE_QUEUE_H_
#define KORVEX_SYNC_CHANGE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/directory_watch.h"

namespace korvex {

inline constexpr size_t kChangeQueueLimit = 131072;

// One notification of one entry's watcher.
struct ChangeNotice {
  WatchAction action = WatchAction::kModified;
  std::wstring path;
  std::wstring old_path;  // the old name of a rename
  size_t entry = 0;       // the entry's index in the loop's list

  friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

struct RescanRequest {
  size_t entry = 0;
  std::wstring why;
};

class ChangeQueue {
 public:
  explicit ChangeQueue(size_t limit = kChangeQueueLimit) : limit_(limit) {}

  // False when the queue is closed, or full (then the entry is marked for
  // a rescan).
  bool Push(ChangeNotice notice);
  // Marks an entry for a rescan; the first reason given stays.
  void RequestRescan(size_t entry, std::wstring why);
  // Everything queued, oldest first; the queue is empty afterwards.
  std::vector<ChangeNotice> TakeAll();
  // The entries marked for a rescan, by index; the marks are cleared.
  std::vector<RescanRequest> TakeRescans();
  bool HasRescans();
  // Nothing is taken after this.
  void Close();
  bool closed();
  size_t size();
  // Every notification ever taken in, and those dropped because the queue
  // was full.
  uint64_t pushed();
  uint64_t dropped();

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::deque<ChangeNotice> notices_;
  std::map<size_t, std::wstring> rescans_;
  bool closed_ = false;
  uint64_t pushed_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_CHANGE_QUEUE_H_
