// The monitor's start-up and shut-down: the one-per-session guard, the
// log, the driver-interface library, the language, then MonitorDialog on
// the event loop until the loop is told to quit.
#ifndef KORVEX_MONITOR_TAPSTONE_STARTUP_H_
#define KORVEX_MONITOR_TAPSTONE_STARTUP_H_

#include <string_view>

#include "monitor/monitor_host.h"

namespace korvex {

// The name that keeps a second monitor of the session from starting.
inline constexpr wchar_t kTapstoneInstanceName[] =
    L"Korvex ComboButton Running";
// The monitor's log, a path of the namespace.
inline constexpr wchar_t kTapstoneLogPath[] = L"c:\\kvxtapstone.log";

// Runs the monitor with its whole command line; returns the exit status.
// `host.loop` runs until something quits it (a stop signal).
int RunTapstone(std::wstring_view command_line, const MonitorHost& host);

// The language library named for a "Language" value (compared exactly),
// and the log text of its choice; false for a value no library serves.
bool LanguageLibraryFor(std::wstring_view language, std::wstring* library,
                        std::wstring* log_text);

}  // namespace korvex

#endif  // KORVEX_MONITOR_TAPSTONE_STARTUP_H_
