// What /proc tells about a running process that the live benchmark
// measures: the CPU time of it and of the children it has waited for, the
// most memory it held resident, and whether it has children now.
#ifndef KORVEX_BENCH_PROC_USAGE_H_
#define KORVEX_BENCH_PROC_USAGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

namespace korvex::bench {

// utime + stime + cutime + cstime of a /proc/PID/stat line, in seconds;
// none when the line cannot be parsed. The children's part holds every
// child the process has waited for (lsyncd's rsync runs).
std::optional<double> ParseCpuSeconds(const std::string& stat_line);
std::optional<double> CpuSeconds(ProcessId pid);

// VmHWM of a /proc/PID/status text, in bytes; none when it is missing.
std::optional<uint64_t> ParsePeakResident(const std::string& status_text);
std::optional<uint64_t> PeakResidentBytes(ProcessId pid);

// Whether the process has a child now (/proc/PID/task/PID/children).
bool HasChildren(ProcessId pid);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_PROC_USAGE_H_
