/*
 * Adapts TwoWayPass to the SyncPassRunner interface. The factory captures trash and clock by
 * reference. For each SyncPassParts it builds a runner whose pass gets the engine, registry,
 * manager, objects, trash and clock as services, plus the answer flags, the drive check and the
 * observer. Run just forwards the mode and entries.
 */
#include "sync/sync_pass_runner.h"

namespace korvex {
namespace {

class TwoWayPassRunner final : public SyncPassRunner {
 public:
  TwoWayPassRunner(const SyncPassParts& parts, Trash& trash, Clock& clock)
      : pass_(TwoWayPass::Services{.engine = parts.engine,
                                   .registry = parts.registry,
                                   .manager = parts.manager,
                                   .objects = parts.objects,
                                   .trash = trash,
                                   .clock = clock},
              parts.answers, parts.drive_present, &parts.observer) {}

  PassReport Run(PassMode mode,
                 const std::vector<std::wstring>& entries) override {
    return pass_.Run(mode, entries);
  }

 private:
  TwoWayPass pass_;
};

}  // namespace

std::wstring_view PassModeName(PassMode mode) {
  // Every mode other than kSingle is named "start-up".
  return mode == PassMode::kSingle ? L"single" : L"start-up";
}

SyncPassFactory TwoWayPassFactory(Trash& trash, Clock& clock) {
  return [&trash, &clock](const SyncPassParts& parts) {
    return std::make_unique<TwoWayPassRunner>(parts, trash, clock);
  };
}

}  // namespace korvex
