// The progress of a pass's copies as the manager application reads it:
// "SyncnowPercent" and "SyncnowFilename" in the registry.
//
// The percentage before operation i of n is i * 100 / n, written whenever it
// changes (with four operations: 0, 25, 50, 75, then 100). The file name
// (the text after the last backslash of the operation's source) is written
// at most ten times a second: a store transaction per file would dominate a
// pass over many small files. The end writes 100 and the last operation's
// name, whatever the pace.
#ifndef KORVEX_SYNC_PASS_PROGRESS_H_
#define KORVEX_SYNC_PASS_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "sync/sync_registry.h"

namespace korvex {

class PassProgress {
 public:
  static constexpr std::chrono::milliseconds kNameInterval{100};

  // The references must outlive the object.
  PassProgress(SyncRegistry& registry, Clock& clock)
      : registry_(registry), clock_(clock) {}

  // Before operation `index` of `count`, whose source is `source`.
  void BeforeOp(size_t index, size_t count, std::wstring_view source);
  // Every operation worked through: 100 and `last_source`'s name (empty
  // when there was none).
  void Complete(std::wstring_view last_source);

  // For a new pass: the next percentage is written whatever it is.
  void Reset() {
    percent_ = -1;
    name_written_.reset();
  }

  // The percentage last written; -1 before the first.
  int percent() const { return percent_; }

 private:
  void WritePercent(int percent);

  SyncRegistry& registry_;
  Clock& clock_;
  int percent_ = -1;
  std::optional<Clock::TimePoint> name_written_;
};

// The text after the last backslash.
std::wstring_view FileNameOf(std::wstring_view path);

}  // namespace korvex

#endif  // KORVEX_SYNC_PASS_PROGRESS_H_
