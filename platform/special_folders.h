// The folders of the Windows-style namespace that programs ask the host for
// by their role rather than by name: the Windows directory, the System
// directory and the common application-data folder. All three live on the
// C: drive ($KORVEX_ROOT/drive_c).
#ifndef KORVEX_PLATFORM_SPECIAL_FOLDERS_H_
#define KORVEX_PLATFORM_SPECIAL_FOLDERS_H_

#include <string>

namespace korvex {

// GetWindowsDirectory: "C:\Windows".
std::wstring WindowsDirectory();

// GetSystemDirectory: "C:\Windows\system32".
std::wstring SystemDirectory();

// The common application-data folder (CSIDL_COMMON_APPDATA):
// "C:\ProgramData". Callers that write there create it when missing.
std::wstring CommonAppDataFolder();

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SPECIAL_FOLDERS_H_
