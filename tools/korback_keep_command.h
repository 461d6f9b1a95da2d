// korback keep: how many history levels each drive keeps ("histMax.txt",
// one line per drive letter: "E:", a TAB, the maximum level).
//
//   korback keep             the maxima the file holds, and the default
//   korback keep 3           every drive of the backup set keeps 3
//   korback keep 3 E:        drive E: keeps 3 (or KX0001, UUID=..., LABEL=...)
//
// Level 1 is the backup itself, so N levels are the backup and up to N-1
// older versions (History\Level2 to History\LevelN).
#ifndef KORVEX_TOOLS_KORBACK_KEEP_COMMAND_H_
#define KORVEX_TOOLS_KORBACK_KEEP_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/korback_client.h"

namespace korvex {

// The levels one may choose.
inline constexpr int kMinKeptLevels = 1;
inline constexpr int kMaxKeptLevels = 100;

// The file's lines with `drive` keeping `levels`: its first line replaced
// (the service reads the first line of a drive), later lines of the same
// drive dropped, or a line added at the end.
std::vector<std::wstring> WithHistoryMax(std::vector<std::wstring> lines,
                                         std::wstring_view drive, int levels);

int RunKeepCommand(const std::vector<std::wstring>& arguments,
                   KorbackHost& host);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_KEEP_COMMAND_H_
