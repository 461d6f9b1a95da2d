// What a two-way pass has done so far, for those who show a run's state
// (the run status file, korsyncctl, the log): counts per direction, the
// drive copies it removed, the names it left alone, the last errors, and
// how it ended.
#ifndef KORVEX_SYNC_PASS_REPORT_H_
#define KORVEX_SYNC_PASS_REPORT_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/win32_error.h"
#include "sync/planned_copy.h"

namespace korvex {

enum class PassMode {
  kSingle,   // a pass on request ("2"); the program ends afterwards
  kStartUp,  // the pass before the watchers start
};

enum class PassPhase { kPlanning, kCopying, kEnded };

enum class PassEnd {
  kNotEnded,
  kCompleted,  // every operation was worked through; progress reached 100
  kStopped,    // the run's stop flag rose
  kDriveGone,  // the drive's configuration file went away
};

struct PassCounts {
  size_t planned = 0;
  size_t done = 0;
  size_t failed = 0;
  // Left alone because the target was no longer as planned.
  size_t target_changed = 0;
  // Left out when it came to the copy (the source gone or now left out).
  size_t left_out = 0;

  friend bool operator==(const PassCounts&, const PassCounts&) = default;
};

// An operation that failed, by its PC path.
struct PassError {
  CopyDirection direction = CopyDirection::kToDrive;
  std::wstring path;
  CopyOutcome outcome = CopyOutcome::kFailed;
  Win32Error code = kErrorSuccess;
};

// Why a pass left a PC name alone.
enum class PassIgnored {
  kEntryLeftOut,     // the entry's own folder is hidden, temporary, ...
  kEntryDriveRoot,   // the entry is a drive's root
  kLetterCaseClash,  // another name of its folder differs only in case
};
std::wstring_view PassIgnoredText(PassIgnored why);
std::wstring_view PassEndText(PassEnd end);

// How many errors a report keeps, the latest ones.
inline constexpr size_t kPassErrorsKept = 10;

struct PassReport {
  PassMode mode = PassMode::kStartUp;
  PassPhase phase = PassPhase::kPlanning;
  PassEnd end = PassEnd::kNotEnded;
  PassCounts to_pc;
  PassCounts to_drive;
  size_t drive_copies_removed = 0;
  size_t ignored = 0;
  // "SyncnowPercent" as last published; -1 before the first.
  int percent = -1;
  std::deque<PassError> last_errors;  // oldest first

  PassCounts& For(CopyDirection direction) {
    return direction == CopyDirection::kToPc ? to_pc : to_drive;
  }
  size_t failed() const { return to_pc.failed + to_drive.failed; }
};

// Told of a pass's progress, on the pass's thread. A pass calls OnReport at
// every change (each operation planned or worked through), so an observer
// that writes somewhere should keep its own pace.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void OnReport(const PassReport& report) { (void)report; }
  virtual void OnIgnored(std::wstring_view pc_path, PassIgnored why) {
    (void)pc_path;
    (void)why;
  }
  virtual void OnError(const PassError& error) { (void)error; }
};

}  // namespace korvex

#endif  // KORVEX_SYNC_PASS_REPORT_H_
