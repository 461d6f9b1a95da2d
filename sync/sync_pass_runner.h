// The two-way pass as the sync program runs it: one call per pass, in the
// mode the start-up chose, with the run's stop flag, telling an observer
// what it plans, does and drops, so that the run status can show it.
#ifndef KORVEX_SYNC_SYNC_PASS_RUNNER_H_
#define KORVEX_SYNC_SYNC_PASS_RUNNER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_objects.h"
#include "platform/win32_error.h"
#include "sync/answer_flags.h"
#include "sync/manager_application.h"
#include "sync/pass_counts.h"
#include "sync/sync_engine.h"
#include "sync/sync_table.h"

namespace korvex {

enum class PassMode {
  kSingle,   // status "2": one pass, then the program ends
  kStartUp,  // before the program goes on watching
};

// "single" or "start-up".
std::wstring_view PassModeName(PassMode mode);

class SyncPassObserver {
 public:
  virtual ~SyncPassObserver() = default;

  // The pass scans both sides and plans its operations.
  virtual void Planning() = 0;
  // It works through what it planned: the counts so far, its progress
  // (0 to 100) and the file of the operation under way. Called as often
  // as the pass likes; the observer keeps its own pace.
  virtual void Progress(const PassCounts& counts, uint32_t percent,
                        std::wstring_view file) = 0;
  // An operation's error that the pass drops before it goes on.
  virtual void DroppedError(std::wstring_view path, Win32Error code) = 0;
  // A name the pass leaves alone on purpose, and why (two names in one
  // folder that differ only in letter case, ...).
  virtual void Ignored(std::wstring_view path, std::wstring_view why) = 0;
};

class SyncPassRunner {
 public:
  virtual ~SyncPassRunner() = default;

  // Runs one pass over the run's entries. Returns what it did; a raised
  // `stop` ends it early.
  virtual PassCounts Run(PassMode mode, const std::atomic<int32_t>& stop,
                         SyncPassObserver& observer) = 0;
};

// What the program has ready for the pass when it makes it. Everything
// lives until the runner is gone.
struct SyncPassParts {
  SyncTable& table;
  // Holds the checked entries as the only places it works in on the PC.
  SyncEngine& engine;
  // The entries to sync, checked and in table order.
  const std::vector<std::wstring>& entries;
  ManagerApplication& manager;
  NamedObjects& objects;
  // The run's answer flags; start-up may have set the "missing file" pair.
  AnswerFlags& answers;
};

using SyncPassFactory =
    std::function<std::unique_ptr<SyncPassRunner>(const SyncPassParts& parts)>;

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_PASS_RUNNER_H_
