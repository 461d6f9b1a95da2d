// The two-way pass as the sync program runs it: made for each pass from
// what the run has ready, run once in the mode the start-up chose, telling
// an observer what it plans, does and leaves alone. The program's pass is
// TwoWayPass; tests give the program a pass of their own.
#ifndef KORVEX_SYNC_SYNC_PASS_RUNNER_H_
#define KORVEX_SYNC_SYNC_PASS_RUNNER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/named_objects.h"
#include "platform/trash.h"
#include "sync/answer_flags.h"
#include "sync/manager_application.h"
#include "sync/pass_report.h"
#include "sync/sync_engine.h"
#include "sync/sync_registry.h"
#include "sync/two_way_pass.h"

namespace korvex {

// "single" or "start-up".
std::wstring_view PassModeName(PassMode mode);

class SyncPassRunner {
 public:
  virtual ~SyncPassRunner() = default;

  // One pass over the table's entries (those the engine did not accept
  // are passed over).
  virtual PassReport Run(PassMode mode,
                         const std::vector<std::wstring>& entries) = 0;
};

// What the program has ready for the pass when it makes it. Everything
// lives until the runner is gone.
struct SyncPassParts {
  // Holds the checked entries as the only places it works in on the PC;
  // its stop flag is the run's.
  SyncEngine& engine;
  SyncRegistry& registry;
  ManagerApplication& manager;
  NamedObjects& objects;
  // The run's answer flags; the start-up may have set the "missing file"
  // pair.
  AnswerFlags& answers;
  // Whether the drive is still there.
  TwoWayPass::DrivePresent drive_present;
  PassObserver& observer;
};

using SyncPassFactory =
    std::function<std::unique_ptr<SyncPassRunner>(const SyncPassParts& parts)>;

// The program's pass: TwoWayPass, keeping replaced PC files in `trash`.
// The references must outlive every runner made.
SyncPassFactory TwoWayPassFactory(Trash& trash, Clock& clock);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_PASS_RUNNER_H_
