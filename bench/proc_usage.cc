#include "bench/proc_usage.h"

#include <sstream>
#include <vector>

#include "bench/work_folder.h"

namespace korvex::bench {
namespace {

// The kernel's clock ticks per second in /proc (USER_HZ), fixed at 100
// for user space on every architecture Linux runs this suite on.
constexpr double kTicksPerSecond = 100.0;

std::string ProcFile(ProcessId pid, const std::string& name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

}  // namespace

std::optional<double> ParseCpuSeconds(const std::string& stat_line) {
  // The command name in parentheses may hold spaces and parentheses: the
  // fields that count come after the last ')'. Field 3 (the state) is the
  // first of them, utime the 14th.
  const size_t close = stat_line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat_line.substr(close + 1));
  std::vector<std::string> tokens;
  for (std::string token; fields >> token;) tokens.push_back(token);
  if (tokens.size() < 15) return std::nullopt;
  uint64_t ticks = 0;
  for (size_t i = 11; i <= 14; ++i) {
    uint64_t value = 0;
    for (char c : tokens[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    ticks += value;
  }
  return static_cast<double>(ticks) / kTicksPerSecond;
}

std::optional<double> CpuSeconds(ProcessId pid) {
  return ParseCpuSeconds(ReadWholeFile(ProcFile(pid, "stat")));
}

std::optional<uint64_t> ParsePeakResident(const std::string& status_text) {
  std::istringstream lines(status_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    uint64_t kib = 0;
    std::string unit;
    if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> PeakResidentBytes(ProcessId pid) {
  return ParsePeakResident(ReadWholeFile(ProcFile(pid, "status")));
}

bool HasChildren(ProcessId pid) {
  const std::string text =
      ReadWholeFile(ProcFile(pid, "task/" + std::to_string(pid) + "/children"));
  return text.find_first_not_of(" \n") != std::string::npos;
}

}  // namespace korvex::bench
