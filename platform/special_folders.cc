/*
 * Returns fixed namespace paths for the Windows, System and common application-data folders,
 * without asking the host.
 */
#include "platform/special_folders.h"

namespace korvex {

std::wstring WindowsDirectory() { return L"C:\\Windows"; }

std::wstring SystemDirectory() { return L"C:\\Windows\\system32"; }

std::wstring CommonAppDataFolder() { return L"C:\\ProgramData"; }

}  // namespace korvex
