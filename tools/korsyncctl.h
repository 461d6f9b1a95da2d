// korsyncctl: what the folder sync does and what it waits for.
//
//   korsyncctl status [--watch]   whether KorSync runs, its run status,
//                                 the registry values, the status file and
//                                 what the next start will do; --watch
//                                 follows the pass under way. Exit 1 when
//                                 the last pass had failures.
//   korsyncctl table              this computer's entries as a run loads
//                                 them, and those it leaves out
//   korsyncctl prompt             the question KorSync waits on, worded as
//                                 the manager's dialog words it; exit 1
//                                 when there is none
//   korsyncctl --help
#ifndef KORVEX_TOOLS_KORSYNCCTL_H_
#define KORVEX_TOOLS_KORSYNCCTL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fileops/path_rules.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex {

inline constexpr int kKorSyncCtlOk = 0;
inline constexpr int kKorSyncCtlNo = 1;  // failures, or no question
inline constexpr int kKorSyncCtlUsage = 2;

// How often --watch looks at the run status.
inline constexpr std::chrono::milliseconds kWatchInterval{250};

struct KorSyncCtlHost {
  FileSystem& files;
  SettingsStore& settings;
  InstanceLock& lock;
  Clock& clock;
  const PathRules& path_rules;
  // Seconds since 1970, UTC.
  std::function<int64_t()> wall_clock;
  // The run status file's text; an error (2) when there is none.
  std::function<Win32Error(std::string* text)> read_run_status;
  // Whether standard output is a terminal, and its width.
  bool terminal = false;
  int columns = 80;
};

std::string KorSyncCtlUsage();

int RunKorSyncCtl(const std::vector<std::wstring>& arguments,
                  const KorSyncCtlHost& host, std::ostream& out,
                  std::ostream& err);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORSYNCCTL_H_
