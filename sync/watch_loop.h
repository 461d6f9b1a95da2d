// The watch loop that follows the start-up pass: the program stays in it
// until the run is stopped (quiet seconds below 0, or the stop flag) or
// the drive's configuration file is gone or empty (the drive was pulled).
// Once a second it looks at both.
//
// With watching parts it also keeps the drive up to date:
//   start    a FolderWatcher per entry, in entry order
//   drain    once a second, the ChangeQueue through the ChangeFilter into
//            the PendingChangeTable (renames reach the drive here, at once)
//   apply    the pending changes and rescans, once the last notification
//            is more than the quiet time (SyncWaitTime + 1 s) old on the
//            monotonic clock; the loop sleeps until then, or a second
//   rescan   every minute, entries that are only partly watched
//   stop     the queue is closed, each watcher woken and joined
#ifndef KORVEX_SYNC_WATCH_LOOP_H_
#define KORVEX_SYNC_WATCH_LOOP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/directory_watch.h"
#include "platform/event_log.h"
#include "sync/change_applier.h"
#include "sync/change_queue.h"
#include "sync/sync_engine.h"
#include "sync/sync_run_flags.h"

namespace korvex {

enum class WatchEnd {
  kStopped,     // a stop request, "KorSyncState" or "ActiveDrive"
  kConfigGone,  // the configuration file is missing or empty
};

// One watched entry as the run status shows it.
struct WatchedEntry {
  std::wstring folder;
  bool watching = false;
  size_t folders = 0;
  bool partly = false;
  std::wstring why;  // why it is partly or not watched
};

struct RescanNote {
  std::wstring folder;
  std::wstring why;
};

// What the loop tells after each turn.
struct WatchReport {
  std::vector<WatchedEntry> entries;
  size_t pending = 0;         // paths with a pending change
  size_t queued = 0;          // notifications not yet drained
  uint32_t quiet_needed = 0;  // seconds of quiet still needed to apply
  uint64_t renamed = 0;       // drive copies renamed so far
  // Set on the turn that applied.
  std::optional<ApplyCounts> applied;
  // The rescans of that apply, and why.
  std::vector<RescanNote> rescans;
};

struct WatchParts {
  // Both null: the loop only looks for the end of the run.
  SyncEngine* engine = nullptr;
  ChangeNotification* notification = nullptr;
  // The entries to watch, in order.
  std::vector<std::wstring> entries;
  uint32_t sync_wait_time = 2;
  uint32_t table_size = 1024;
  size_t queue_limit = kChangeQueueLimit;
  EventLog* log = nullptr;
  std::function<void(const WatchReport&)> report;
};

class WatchLoop {
 public:
  static constexpr std::chrono::milliseconds kLoopInterval{1000};
  static constexpr std::chrono::seconds kPartlyWatchedRescan{60};

  // Whether the drive's configuration file is still there and not empty.
  using ConfigPresent = std::function<bool()>;

  // The references must outlive the object.
  WatchLoop(SyncRunFlags& flags, Clock& clock, ConfigPresent config_present,
            WatchParts parts = {});
  ~WatchLoop();

  WatchEnd Run();

  // For tests: the reads that the watchers have handed on, in all.
  uint64_t ReadsHandled() const;
  // The quiet time before an apply.
  std::chrono::milliseconds QuietTime() const;

 private:
  class Watching;

  SyncRunFlags& flags_;
  Clock& clock_;
  const ConfigPresent config_present_;
  WatchParts parts_;
  std::unique_ptr<Watching> watching_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_WATCH_LOOP_H_
