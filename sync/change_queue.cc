/*
 * Every member sits behind one mutex. Watchers push notices and rescan marks, and the loop drains
 * each kind separately. Close empties both kinds and turns later pushes and marks into no-ops,
 * while the counters keep their values.
 */
#include "sync/change_queue.h"

#include <utility>

namespace korvex {

bool ChangeQueue::Push(ChangeNotice notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  // With a limit of 2, a third push before any TakeAll is dropped, counted in dropped_, and turned
  // into a rescan of its entry.
  if (notices_.size() >= limit_) {
    ++dropped_;
    // try_emplace keeps a reason already given for the entry.
    rescans_.try_emplace(notice.entry, L"the change queue was full");
    return false;
  }
  notices_.push_back(std::move(notice));
  ++pushed_;
  return true;
}

void ChangeQueue::RequestRescan(size_t entry, std::wstring why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  rescans_.try_emplace(entry, std::move(why));
}

std::vector<ChangeNotice> ChangeQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ChangeNotice> taken(std::make_move_iterator(notices_.begin()),
                                  std::make_move_iterator(notices_.end()));
  notices_.clear();
  return taken;
}

std::vector<RescanRequest> ChangeQueue::TakeRescans() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RescanRequest> taken;
  // The map yields the marks in ascending entry order, each entry once.
  for (auto& [entry, why] : rescans_) taken.push_back({entry, std::move(why)});
  rescans_.clear();
  return taken;
}

bool ChangeQueue::HasRescans() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !rescans_.empty();
}

void ChangeQueue::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  notices_.clear();
  rescans_.clear();
}

bool ChangeQueue::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

size_t ChangeQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_.size();
}

uint64_t ChangeQueue::pushed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_;
}

uint64_t ChangeQueue::dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace korvex
