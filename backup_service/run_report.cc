/*
 * Builds and reads the run signals. RunFinishedSignal packs run, outcome, files and bytes as four
 * numbers in that order, plus the device text. ReadRunFinished unpacks that same order and checks
 * each number's range.
 */
#include "backup_service/run_report.h"

#include <limits>

namespace korvex {
namespace {

// The bound for numbers that go back into 32-bit fields.
constexpr uint64_t kMaxDword = std::numeric_limits<uint32_t>::max();

}  // namespace

std::vector<std::string> RunSignalNames() {
  return {std::string(kRunStartedSignal), std::string(kRunFinishedSignal)};
}

CommandSignal RunStartedSignal(uint32_t run) {
  return {.member = std::string(kRunStartedSignal), .numbers = {run}};
}

CommandSignal RunFinishedSignal(const RunReport& report) {
  return {.member = std::string(kRunFinishedSignal),
          .numbers = {report.run, static_cast<uint32_t>(report.outcome),
                      report.files, report.bytes},
          .text = report.failed_devices};
}

std::optional<RunReport> ReadRunFinished(const CommandSignal& signal) {
  const std::vector<uint64_t>& n = signal.numbers;
  // Numbers after the fourth are ignored. bytes may be any 64-bit value, and an outcome of 4 or
  // more is refused.
  if (signal.member != kRunFinishedSignal || n.size() < 4 || n[0] > kMaxDword ||
      n[1] > static_cast<uint32_t>(RunOutcome::kNoBackupSet) ||
      n[2] > kMaxDword) {
    return std::nullopt;
  }
  return RunReport{.run = static_cast<uint32_t>(n[0]),
                   .outcome = static_cast<RunOutcome>(n[1]),
                   .files = static_cast<uint32_t>(n[2]),
                   .bytes = n[3],
                   .failed_devices = signal.text};
}

}  // namespace korvex
