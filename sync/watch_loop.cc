/*
 * Runs the watch loop. Run checks the stop flags and the configuration file at least once per
 * kLoopInterval, and when both an engine and a notification are given it builds a Watching for the
 * run. Watching owns the change queue the FolderWatchers push into, the pending-change table the
 * ChangeFilter fills from it, and the ChangeApplier that writes the table and any rescanned
 * entries to the drive. Each turn drains the queue, asks for rescans of partly watched entries,
 * applies once the quiet time since the last notification has passed, and hands a WatchReport to
 * the report callback. The watchers are stopped on every return from Run.
 */
#include "sync/watch_loop.h"

#include <algorithm>
#include <utility>

#include "sync/change_filter.h"
#include "sync/folder_watcher.h"
#include "sync/pending_change_table.h"
#include "sync/skip_code.h"

namespace korvex {
namespace {

constexpr std::wstring_view kLogSource = L"KorSync";

}  // namespace

// The watchers, the queue, the table and what acts on them, for one Run.
class WatchLoop::Watching {
 public:
  // Members are built in declaration order: watcher_parts_ takes queue_ and last_change_, and
  // filter_ takes table_, so those come first.
  Watching(SyncRunFlags& flags, Clock& clock, const WatchParts& parts)
      : parts_(parts),
        queue_(parts.queue_limit),
        table_(parts.table_size),
        last_change_(clock.Now()),
        watcher_parts_{.notification = *parts.notification,
                       .queue = queue_,
                       .flags = flags,
                       .clock = clock,
                       .last_change = last_change_,
                       .filter = {.leaves_out_name =
                                      [](std::wstring_view name) {
                                        // A name whose SkipCode is anything but kSyncedItem is
                                        // left out by the watchers.
                                        return SkipCode(name, 0) != kSyncedItem;
                                      }}},
        filter_(
            table_,
            [this](std::wstring_view new_path, std::wstring_view old_path) {
              // Renames reach the drive as soon as the filter handles them, not at apply time.
              return parts_.engine->RenameOnDrive(new_path, old_path);
            },
            [this](const ChangeNotice& notice, Win32Error error) {
              Log(L"rename on the drive of " + notice.old_path + L" to " +
                      notice.path + L" failed (error " +
                      std::to_wstring(error) + L")",
                  true);
              // A failed rename makes the whole entry be rescanned at the next apply.
              queue_.RequestRescan(notice.entry,
                                   L"a rename could not be done on the drive");
            }),
        applier_(
            *parts.engine,
            [this](std::wstring_view path, Win32Error error, bool removal) {
              // Failed copies and removals are only logged here.
              Log(std::wstring(removal ? L"removal from the drive of "
                                       : L"copy to the drive of ") +
                      std::wstring(path) + L" failed (error " +
                      std::to_wstring(error) + L")",
                  true);
            }),
        last_partly_rescan_(clock.Now()) {}

  // The watchers are stopped before any member goes away.
  ~Watching() { Stop(); }

  void Start() {
    for (size_t i = 0; i < parts_.entries.size(); ++i) {
      watchers_.push_back(std::make_unique<FolderWatcher>(i, parts_.entries[i],
                                                          watcher_parts_));
      watchers_.back()->Start();
    }
  }

  // Nothing pushed after this is applied, and no watcher is left running.
  void Stop() {
    queue_.Close();
    for (auto& watcher : watchers_) watcher->Stop();
  }

  void Drain() {
    // Every notice queued so far goes through the filter into the table.
    for (const ChangeNotice& notice : queue_.TakeAll()) filter_.Handle(notice);
  }

  // Rescans count as work even with an empty table, so they too wait for the quiet time.
  bool HasWork() { return !table_.empty() || queue_.HasRescans(); }

  std::chrono::milliseconds QuietLeft(Clock::TimePoint now) const {
    const auto quiet = QuietTime(parts_.sync_wait_time);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - last_change_.Get());
    // For example sync_wait_time 2 gives 3000 ms; a last change 1200 ms ago leaves 1800 ms, and
    // one 3000 ms or more ago leaves 0.
    return since >= quiet ? std::chrono::milliseconds(0) : quiet - since;
  }

  static std::chrono::milliseconds QuietTime(uint32_t sync_wait_time) {
    return std::chrono::seconds(sync_wait_time) + std::chrono::seconds(1);
  }

  void RescanPartlyWatched(Clock::TimePoint now) {
    // At most one pass per kPartlyWatchedRescan; the first comes a full interval after
    // construction, since last_partly_rescan_ starts at that time.
    if (now - last_partly_rescan_ < kPartlyWatchedRescan) return;
    last_partly_rescan_ = now;
    for (size_t i = 0; i < watchers_.size(); ++i) {
      if (watchers_[i]->State().watch.partly) {
        queue_.RequestRescan(i, L"it is only partly watched");
      }
    }
  }

  void Apply(WatchReport* report) {
    std::vector<std::wstring> folders;
    for (const RescanRequest& rescan : queue_.TakeRescans()) {
      // A rescan for an index with no entry is dropped.
      if (rescan.entry >= parts_.entries.size()) continue;
      folders.push_back(parts_.entries[rescan.entry]);
      report->rescans.push_back({parts_.entries[rescan.entry], rescan.why});
    }
    // Only the turn that applies sets report->applied.
    report->applied = applier_.Apply(folders, table_);
  }

  void Fill(Clock::TimePoint now, WatchReport* report) {
    for (auto& watcher : watchers_) {
      const FolderWatcherState state = watcher->State();
      WatchedEntry entry{
          .folder = watcher->folder(),
          .watching = state.watching,
          .folders = state.watch.folders,
          .partly = state.watch.partly,
          .why = state.watching ? state.watch.why_partly : state.why_not};
      report->entries.push_back(std::move(entry));
    }
    report->pending = table_.size();
    report->queued = queue_.size();
    if (HasWork()) {
      const auto left = QuietLeft(now).count();
      // Rounded up to whole seconds: 1800 ms left reports 2 and 0 ms reports 0; without work it
      // stays 0.
      report->quiet_needed = static_cast<uint32_t>((left + 999) / 1000);
    }
    report->renamed = filter_.renamed();
  }

  uint64_t ReadsHandled() const {
    uint64_t reads = 0;
    for (const auto& watcher : watchers_) reads += watcher->reads();
    return reads;
  }

 private:
  void Log(const std::wstring& text, bool error) {
    // Without an event log, the failure messages are dropped.
    if (parts_.log == nullptr) return;
    if (error) {
      parts_.log->ReportError(kLogSource, text);
    } else {
      parts_.log->ReportInformation(kLogSource, text);
    }
  }

  const WatchParts& parts_;
  ChangeQueue queue_;
  PendingChangeTable table_;
  LastChange last_change_;
  FolderWatcherParts watcher_parts_;
  ChangeFilter filter_;
  ChangeApplier applier_;
  Clock::TimePoint last_partly_rescan_;
  // Declared last, so the watchers are destroyed before every other member.
  std::vector<std::unique_ptr<FolderWatcher>> watchers_;
};

WatchLoop::WatchLoop(SyncRunFlags& flags, Clock& clock,
                     ConfigPresent config_present, WatchParts parts)
    : flags_(flags),
      clock_(clock),
      config_present_(std::move(config_present)),
      parts_(std::move(parts)) {}

WatchLoop::~WatchLoop() = default;

std::chrono::milliseconds WatchLoop::QuietTime() const {
  return Watching::QuietTime(parts_.sync_wait_time);
}

uint64_t WatchLoop::ReadsHandled() const {
  // Zero before Run has built a Watching, and whenever the loop runs without watching parts.
  return watching_ ? watching_->ReadsHandled() : 0;
}

WatchEnd WatchLoop::Run() {
  const auto stopped = [this] {
    // A negative idle_seconds ends the run just as a stop request does.
    return flags_.idle_seconds.load() < 0 || flags_.Stopped();
  };
  if (stopped()) return WatchEnd::kStopped;
  // Without both parts the loop only looks for the end of the run.
  if (parts_.engine != nullptr && parts_.notification != nullptr) {
    watching_ = std::make_unique<Watching>(flags_, clock_, parts_);
    watching_->Start();
  }
  // The watchers end with the loop, on every way out.
  struct StopOnExit {
    std::unique_ptr<Watching>& watching;
    ~StopOnExit() {
      if (watching) watching->Stop();
    }
  } stop_on_exit{watching_};
  for (;;) {
    if (stopped()) return WatchEnd::kStopped;
    if (!config_present_()) return WatchEnd::kConfigGone;
    std::chrono::milliseconds wait = kLoopInterval;
    if (watching_) {
      watching_->Drain();
      // The configuration file is checked again after the drain and after the apply, so neither an
      // apply nor a report follows its loss.
      if (!config_present_()) return WatchEnd::kConfigGone;
      WatchReport report;
      Clock::TimePoint now = clock_.Now();
      watching_->RescanPartlyWatched(now);
      if (watching_->HasWork() &&
          watching_->QuietLeft(now) == std::chrono::milliseconds(0)) {
        watching_->Apply(&report);
        if (stopped()) return WatchEnd::kStopped;
        if (!config_present_()) return WatchEnd::kConfigGone;
        // The time is read again after the apply, so the report and the next wait count from its
        // end.
        now = clock_.Now();
      }
      watching_->Fill(now, &report);
      if (parts_.report) parts_.report(report);
      // Wake when the quiet time is over, if that comes before the next
      // look.
      if (watching_->HasWork()) {
        // For example 1800 ms left gives a 1000 ms sleep, 300 ms gives 300 ms, and 0 ms (work
        // still pending right after an apply) gives 1 ms rather than no sleep.
        wait = std::clamp(watching_->QuietLeft(now),
                          std::chrono::milliseconds(1), kLoopInterval);
      }
    }
    clock_.SleepFor(wait);
  }
}

}  // namespace korvex
