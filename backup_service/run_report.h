// RunReport: what the service tells the clients that follow a backup run,
// as signals of its command object. "RunStarted" carries the run's number
// (its "RunsStarted" count); "RunFinished" the number, the outcome, the
// files and bytes copied, and the failing devices as "DevName" lists them.
//
// The registry holds the outcome of the last run only, and the next run
// may begin to overwrite it a moment after a run ends; the signal ties the
// outcome to its run, so a client never reports another run's result as
// its own.
#ifndef KORVEX_BACKUP_SERVICE_RUN_REPORT_H_
#define KORVEX_BACKUP_SERVICE_RUN_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_bus.h"

namespace korvex {

inline constexpr std::string_view kRunStartedSignal = "RunStarted";
inline constexpr std::string_view kRunFinishedSignal = "RunFinished";

// The signal names, for the object's introspection.
std::vector<std::string> RunSignalNames();

enum class RunOutcome : uint32_t {
  kSucceeded = 0,    // "LastBkStat" 0: no device failed
  kFailed = 1,       // "LastBkStat" 1: a device failed or was unreachable
  kNoResult = 2,     // the outcome could not be written
  kNoBackupSet = 3,  // the backup set could not be read; nothing was done
};

struct RunReport {
  uint32_t run = 0;
  RunOutcome outcome = RunOutcome::kNoResult;
  uint32_t files = 0;
  uint64_t bytes = 0;
  // The failing devices' labels, each followed by "\n".
  std::wstring failed_devices{};

  bool operator==(const RunReport&) const = default;
};

CommandSignal RunStartedSignal(uint32_t run);
CommandSignal RunFinishedSignal(const RunReport& report);

// The report of a "RunFinished" signal; none for another signal or one
// whose numbers are missing or out of range.
std::optional<RunReport> ReadRunFinished(const CommandSignal& signal);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_RUN_REPORT_H_
