// The sync program's only switches: ten texts, any of which ends every
// running instance and then this one. They are looked for as plain,
// case-sensitive parts of the command line, which is the arguments alone:
// every path to the program holds "/K", and a path holding "-q" would turn
// every start into a stop.
#ifndef KORVEX_SYNC_STOP_SWITCHES_H_
#define KORVEX_SYNC_STOP_SWITCHES_H_

#include <string_view>

namespace korvex {

inline constexpr std::wstring_view kStopSwitches[] = {
    L"-k", L"/k", L"-K", L"/K", L"-q", L"/q", L"-Q", L"/Q", L"-stop", L"/stop"};

// Whether the command line (the arguments joined with blanks, as
// WholeCommandLine gives them) holds one of the ten texts anywhere.
bool HasStopSwitch(std::wstring_view command_line);

}  // namespace korvex

#endif  // KORVEX_SYNC_STOP_SWITCHES_H_
