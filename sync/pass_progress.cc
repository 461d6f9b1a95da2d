/*
 * Paces the progress a pass publishes. BeforeOp records each operation's values and writes them
 * once kWriteInterval has passed since the last write, Flush and Complete write regardless of
 * pace, and Write sends only the values that differ from those last written.
 */
#include "sync/pass_progress.h"

#include <cstdint>

namespace korvex {

std::wstring_view FileNameOf(std::wstring_view path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

void PassProgress::Reset() {
  percent_ = -1;
  name_.reset();
  next_percent_ = -1;
  next_name_.clear();
  held_back_ = false;
  written_at_.reset();
}

void PassProgress::BeforeOp(size_t index, size_t count,
                            std::wstring_view source) {
  if (count == 0) return;
  // Widened before multiplying so that index * 100 cannot overflow; index 3 of 10 gives 30.
  next_percent_ = static_cast<int>(uint64_t{index} * 100 / count);
  next_name_.assign(FileNameOf(source));
  held_back_ = true;
  const Clock::TimePoint now = clock_.Now();
  if (written_at_ && now - *written_at_ < kWriteInterval) return;
  written_at_ = now;
  Write();
}

void PassProgress::Flush() {
  if (!held_back_) return;
  written_at_ = clock_.Now();
  Write();
}

void PassProgress::Complete(std::wstring_view last_source) {
  next_percent_ = 100;
  next_name_.assign(FileNameOf(last_source));
  written_at_ = clock_.Now();
  name_.reset();  // the end's name is written in any case
  Write();
}

void PassProgress::Write() {
  held_back_ = false;
  // percent_ is -1 and name_ is empty after Reset, so the first write sends both values.
  if (next_percent_ != percent_) {
    percent_ = next_percent_;
    registry_.WriteSyncNumber(kSyncnowPercentValue,
                              static_cast<uint32_t>(percent_));
  }
  if (!name_ || *name_ != next_name_) {
    name_ = next_name_;
    registry_.WriteSyncString(kSyncnowFilenameValue, next_name_);
  }
}

}  // namespace korvex
