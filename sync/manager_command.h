// Where the sync program finds the manager application: "InstallPath" of
// the suite's key followed by "ManagerApp\KorUtilities.exe ".
//
// That text was written for a host that ignores a trailing blank in a
// program's name and letter case in its file names. Here the blank is
// dropped, and the program file is looked up in its folder without regard
// to letter case, with or without ".exe" (the monitor names the same
// program "korutilities.exe", and the host's programs have no extension).
#ifndef KORVEX_SYNC_MANAGER_COMMAND_H_
#define KORVEX_SYNC_MANAGER_COMMAND_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace korvex {

inline constexpr std::wstring_view kManagerProgramPath =
    L"ManagerApp\\KorUtilities.exe ";

// The install path followed by kManagerProgramPath, without trailing
// blanks.
std::wstring ManagerCommand(std::wstring_view install_path);

// The program file that `command` names in its folder: the name as it
// stands when it is there; else an entry of the folder that equals it, or
// equals it without ".exe", ignoring letter case (the full name first;
// among several, the first in text order). When no entry matches or the
// folder cannot be listed, `command` unchanged, so that the start fails
// as it would have.
std::wstring FindManagerProgram(FileSystem& files, std::wstring_view command);

}  // namespace korvex

#endif  // KORVEX_SYNC_MANAGER_COMMAND_H_
