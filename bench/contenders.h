// The contenders of the benchmark: the backup engine (through its driver)
// and the peers rsync -a, cp -a and unison, each with a destination of its
// own under the work folder. A contender says how one run of a phase is
// started and prepares its destination before it (untimed); the runner
// times the run.
#ifndef KORVEX_BENCH_CONTENDERS_H_
#define KORVEX_BENCH_CONTENDERS_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/data_set_plan.h"
#include "bench/work_folder.h"
#include "platform/process.h"

namespace korvex::bench {

enum class Phase {
  kFull,       // into an empty destination
  kUnchanged,  // again, with nothing changed
  kChanged,    // again, after 1% of the files changed
};
inline constexpr Phase kPhases[] = {Phase::kFull, Phase::kUnchanged,
                                    Phase::kChanged};
const char* PhaseName(Phase phase);

// What one run is to do, for the contenders that can check it.
struct RunExpectation {
  Phase phase = Phase::kFull;
  size_t files_to_copy = 0;
};

class Contender {
 public:
  virtual ~Contender() = default;
  virtual std::string name() const = 0;
  // How it is run, for the report: "rsync -a".
  virtual std::string description() const = 0;
  // The start of a version query (or help) that tells whether the program
  // is there.
  virtual ProgramStart Probe() const = 0;
  // Before a run of the phase, untimed: a full run starts from an empty
  // destination. False with *error set when that cannot be done.
  virtual bool Prepare(const DataSetPlan& plan, Phase phase,
                       std::string* error) = 0;
  // One run, with its output going to the contender's output file.
  virtual ProgramStart Command(const DataSetPlan& plan, Phase phase) const = 0;
  // After a successful run: "" when its output agrees with the
  // expectation, else what is wrong. Peers do not tell, so they agree.
  virtual std::string Check(const std::string& output,
                            const RunExpectation& expected) const;
  // The peak memory the program itself reported in its output, where it
  // does; otherwise the runner takes the host's count for the child.
  virtual std::optional<uint64_t> ReportedPeak(const std::string& output) const;
  // Removes the set's copies (and what it keeps for them).
  virtual void Discard(const DataSetPlan& plan) = 0;
};

std::unique_ptr<Contender> NewRsyncContender(const WorkFolder& work);
std::unique_ptr<Contender> NewCpContender(const WorkFolder& work);
std::unique_ptr<Contender> NewUnisonContender(const WorkFolder& work);
// `driver` is the engine driver program; `computer_name` the folder of this
// computer in the backup root.
std::unique_ptr<Contender> NewEngineContender(const WorkFolder& work,
                                              std::wstring driver,
                                              std::wstring computer_name);
// The engine as a user reaches it: `korback backup --wait` asks
// KorBackServiceInt, on a private message bus, for the same backup as the
// driver's. `bin_folder` holds both programs and ends in a slash.
std::unique_ptr<Contender> NewServiceContender(const WorkFolder& work,
                                               std::wstring bin_folder,
                                               std::wstring computer_name,
                                               Processes& processes);

// The backup set file that makes the engine back up D:\<set> to E:, as
// UTF-16LE with its byte-order mark.
std::string EngineBackupSet(const std::string& set,
                            const std::wstring& computer_name);
// The machine root's mount table: D: is the data folder, E: the engine's
// destination.
std::string EngineMounts(const WorkFolder& work);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_CONTENDERS_H_
