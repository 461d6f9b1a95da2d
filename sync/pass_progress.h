// The progress of a pass's copies as the manager application reads it:
// "SyncnowPercent" and "SyncnowFilename" in the registry.
//
// The percentage before operation i of n is i * 100 / n; the file name is
// the text after the last backslash of the operation's source. Both go to
// the store at most every 250 ms (the first operation of a pass at once):
// each write is a flushed store transaction, and one per operation (or per
// percent) would dominate a pass over many small files on a busy disk. A
// write carries the values of the operation under way, whichever of them
// changed since the last, so the percentage stored is never above the
// operations begun. The end writes 100 and the last operation's name
// whatever the pace; a pass that stops before it writes what it held back
// (Flush).
#ifndef KORVEX_SYNC_PASS_PROGRESS_H_
#define KORVEX_SYNC_PASS_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sync/sync_registry.h"

namespace korvex {

class PassProgress {
 public:
  static constexpr std::chrono::milliseconds kWriteInterval{250};

  // The references must outlive the object.
  PassProgress(SyncRegistry& registry, Clock& clock)
      : registry_(registry), clock_(clock) {}

  // Before operation `index` of `count`, whose source is `source`.
  void BeforeOp(size_t index, size_t count, std::wstring_view source);
  // Writes the values that the pace held back, if any: for a pass that
  // ends before its last operation.
  void Flush();
  // Every operation worked through: 100 and `last_source`'s name (empty
  // when there was none).
  void Complete(std::wstring_view last_source);

  // For a new pass: the next values are written at once, whatever they are.
  void Reset();

  // The percentage last written; -1 before the first.
  int percent() const { return percent_; }

 private:
  // Writes the values of the operation under way that differ from those
  // written.
  void Write();

  SyncRegistry& registry_;
  Clock& clock_;
  int percent_ = -1;
  std::optional<std::wstring> name_;
  // The operation under way, as the next write would put it.
  int next_percent_ = -1;
  std::wstring next_name_;
  bool held_back_ = false;
  std::optional<Clock::TimePoint> written_at_;
};

// The text after the last backslash.
std::wstring_view FileNameOf(std::wstring_view path);

}  // namespace korvex

#endif  // KORVEX_SYNC_PASS_PROGRESS_H_
