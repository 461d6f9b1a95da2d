#include "backup_service/progress_tracker.h"

#include <utility>

namespace korvex {

ProgressTracker::ProgressTracker(CopyProgressChannel* channel,
                                 std::chrono::milliseconds interval,
                                 Clock clock)
    : channel_(channel), interval_(interval), clock_(std::move(clock)) {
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
  if (published_once_ && now - last_ < interval_) return;
  PublishNow();
}

void ProgressTracker::PublishNow() {
  pending_ = false;
  published_once_ = true;
  last_ = clock_();
  ++publications_;
  // A reader that holds the lock too long only misses this state.
  if (channel_ != nullptr) channel_->Publish(record_);
}

}  // namespace korvex
