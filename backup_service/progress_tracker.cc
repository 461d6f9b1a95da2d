/*
 * Keeps the copy record and the walk record and publishes them at a bounded rate. Publish marks a
 * state pending and calls PublishIfDue. PublishIfDue sends unless the last publication is younger
 * than the interval. PublishNow sends both records and restarts the interval. The walk totals
 * combine the counts from ExpectWalk with what has been seen since the current root began.
 */
#include "backup_service/progress_tracker.h"

#include <algorithm>
#include <utility>

namespace korvex {

ProgressTracker::ProgressTracker(CopyProgressChannel* channel,
                                 std::chrono::milliseconds interval,
                                 Clock clock, WalkChannel* walk_channel)
    : channel_(channel),
      walk_channel_(walk_channel),
      interval_(interval),
      clock_(std::move(clock)) {
  // An empty Clock is replaced by the steady clock, so clock_ is always callable.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

ProgressTracker::~ProgressTracker() = default;

void ProgressTracker::Reset() {
  record_.done = 0;
  record_.filesCopied = 0;
  record_.bytesDone = 0;
  SetRecordText(record_.folderName, L"");
  SetRecordText(record_.fileName, L"");
  bytes_copied_ = 0;
  walk_ = WalkRecord{};
  walk_folder_.clear();
  walk_known_ = false;
  // The publishing state (pending_, published_once_, last_, publications_) is left alone, so the
  // rate limit carries across a reset.
  walk_elsewhere_ = walk_here_ = walk_here_start_ = WalkCount{};
}

void ProgressTracker::ExpectWalk(bool known, WalkCount elsewhere,
                                 WalkCount here) {
  walk_known_ = known;
  walk_elsewhere_ = elsewhere;
  walk_here_ = here;
  // This snapshot lets WalkState count what this root alone has reached, as Seen() minus the
  // snapshot.
  walk_here_start_ = Seen();
}

WalkRecord ProgressTracker::WalkState() const {
  WalkRecord record = walk_;
  if (walk_known_) {
    // The current root counts at least what the walk found in it so far.
    const WalkCount seen = Seen();
    // Example: elsewhere 100 files, here 50, snapshot 30, Seen 120. The root has reached 90, and
    // max(50, 90) gives 190 expected.
    record.filesExpected =
        walk_elsewhere_.files +
        std::max(walk_here_.files, seen.files - walk_here_start_.files);
    record.bytesExpected =
        walk_elsewhere_.bytes +
        std::max(walk_here_.bytes, seen.bytes - walk_here_start_.bytes);
  }
  SetRecordText(record.folder, walk_folder_);
  return record;
}

void ProgressTracker::SetFolderName(std::wstring_view name) {
  SetRecordText(record_.folderName, name);
}

std::wstring ProgressTracker::FolderName() const {
  return RecordText(record_.folderName);
}

void ProgressTracker::SetFileName(std::wstring_view name) {
  SetRecordText(record_.fileName, name);
}

void ProgressTracker::AddCopiedFile(uint64_t size) {
  ++record_.filesCopied;
  bytes_copied_ += size;
  record_.bytesDone = bytes_copied_;
}

void ProgressTracker::Publish() {
  pending_ = true;
  PublishIfDue();
}

void ProgressTracker::PublishIfDue() {
  const auto now = clock_();
  // The first publication always goes out. With a 100 ms interval and the last one at t=0, a
  // Publish at 40 ms only stays pending, and a PublishPending at 110 ms sends it.
  if (published_once_ && now - last_ < interval_) return;
  PublishNow();
}

void ProgressTracker::PublishNow() {
  pending_ = false;
  published_once_ = true;
  // The interval restarts from this moment even when both channels are null.
  last_ = clock_();
  ++publications_;
  // A reader that holds the lock too long only misses this state.
  if (channel_ != nullptr) channel_->Publish(record_);
  if (walk_channel_ != nullptr) walk_channel_->Publish(WalkState());
}

}  // namespace korvex
