/*
 * Implements RecordingTrash: every KeepCopy appends its call under one mutex and takes its answer
 * from the per-name failures, else from every_, then runs the test's step with the lock released,
 * so Keeps() already shows the call while the step runs.
 */
#include "platform/testing/recording_trash.h"

#include <utility>

namespace korvex::testing {

void RecordingTrash::FailKeepsOf(std::wstring_view name, Win32Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[std::wstring(name)] = error;
}

void RecordingTrash::FailEveryKeep(Win32Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  every_ = error;
}

void RecordingTrash::OnKeep(std::function<void(const RecordedKeep&)> step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = std::move(step);
}

std::vector<RecordedKeep> RecordingTrash::Keeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keeps_;
}

Win32Error RecordingTrash::KeepCopy(Folder& folder, std::wstring_view name,
                                    const FindData& seen,
                                    std::wstring* kept_at) {
  // Cleared first so that a failed call leaves it empty.
  if (kept_at != nullptr) kept_at->clear();
  const RecordedKeep keep{folder.path(), std::wstring(name), seen.volume_serial,
                          seen.file_index};
  Win32Error error;
  std::function<void(const RecordedKeep&)> step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keeps_.push_back(keep);
    const auto failure = failures_.find(keep.name);
    error = failure != failures_.end() ? failure->second : every_;
    // Copied under the lock and run outside it, so a step may call this double without deadlocking
    // on the non-recursive mutex.
    step = step_;
  }
  if (step) step(keep);
  if (error == kErrorSuccess && kept_at != nullptr) {
    *kept_at = L"Z:\\trash\\files\\" + keep.name;
  }
  return error;
}

}  // namespace korvex::testing
