// The contenders of the two-way sync benchmark: KorSync with a simulated
// drive, unison, and rsync -au run both ways. Each keeps two sides under
// the work folder, A (the PC folder, the first replica) and B (its copy on
// the drive, the second replica), which the runner fills and changes; a
// contender prepares its own state before each run (untimed) and says how
// the run is started.
#ifndef KORVEX_BENCH_SYNC_CONTENDERS_H_
#define KORVEX_BENCH_SYNC_CONTENDERS_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

enum class SyncPhase {
  kFirst,      // A holds the set, B is empty (and nothing remembers it)
  kChanged,    // both agreed, then a round changed files on each side
  kUnchanged,  // both agree
};
inline constexpr SyncPhase kSyncPhases[] = {
    SyncPhase::kFirst, SyncPhase::kChanged, SyncPhase::kUnchanged};
const char* SyncPhaseName(SyncPhase phase);

// What a run is to copy, for the contender that tells what it did.
struct SyncExpectation {
  SyncPhase phase = SyncPhase::kFirst;
  size_t to_b = 0;
  size_t to_a = 0;
};

class SyncContender {
 public:
  virtual ~SyncContender() = default;
  // "korsync", "unison", "rsync".
  virtual std::string name() const = 0;
  // How it is run, for the report.
  virtual std::string description() const = 0;
  // The start of a version query that tells whether the program is there.
  virtual ProgramStart Probe() const = 0;
  virtual std::filesystem::path SideA() const = 0;
  virtual std::filesystem::path SideB() const = 0;
  // Once, before the sides are filled. False with *error set.
  virtual bool Setup(std::string* error);
  // Before each run, untimed. A first run empties side B and what the
  // contender remembers of it. False with *error set.
  virtual bool Prepare(SyncPhase phase, std::string* error) = 0;
  // The programs of one run, run one after the other; the run's time is
  // theirs together. Their outputs go to the contender's output files.
  virtual std::vector<ProgramStart> Commands() const = 0;
  // After a successful run: "" when what the program says it did agrees
  // with the expectation, else what is wrong. Programs that do not tell
  // agree.
  virtual std::string Check(const SyncExpectation& expected) const;
  // Removes the sides and whatever it keeps.
  virtual void Discard() = 0;
};

// `bin_folder` (a host path) holds KorSync, kvxsim and manager-standin;
// `root_name` names its machine root in the work folder, so that a second
// KorSync (the memory runs) has a machine of its own. `processes` starts
// kvxsim at setup and must outlive the contender. With `watch`, Prepare
// sets the status "1" (watch after the pass) and "SyncWaitTime"
// kLiveSyncWaitTime, and the program does not end by itself.
std::unique_ptr<SyncContender> NewKorSyncContender(
    const WorkFolder& work, const std::filesystem::path& bin_folder,
    const std::string& root_name, Processes& processes, bool watch = false);

// The quiet time of a watching KorSync: "SyncWaitTime" + 1 s.
inline constexpr uint32_t kLiveSyncWaitTime = 2;
inline constexpr double kLiveQuietSeconds = kLiveSyncWaitTime + 1.0;

// The run status file of the KorSync whose machine root is `root_name`.
std::filesystem::path KorSyncRunStatusFile(const WorkFolder& work,
                                           const std::string& root_name);
std::unique_ptr<SyncContender> NewUnisonSyncContender(const WorkFolder& work);
std::unique_ptr<SyncContender> NewRsyncBothWaysContender(
    const WorkFolder& work);

// KorSync's run as `Commands` has it, under GNU time, which writes the
// peak resident size of KorSync alone (KiB) into `peak_file`. The host's
// count for a child of this program would carry this program's own size
// across the start.
ProgramStart WithPeakMemory(const ProgramStart& start,
                            const std::filesystem::path& peak_file);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_SYNC_CONTENDERS_H_
