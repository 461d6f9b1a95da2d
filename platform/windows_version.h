// The version of Windows the system behaves as. It is read from the
// settings store, value "CurrentVersion" ("5.0", "5.1", "5.2", "6.0") of
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion", so
// that a test or the demo chooses it by writing that value.
#ifndef KORVEX_PLATFORM_WINDOWS_VERSION_H_
#define KORVEX_PLATFORM_WINDOWS_VERSION_H_

#include <compare>
#include <string>

#include "platform/settings_store.h"

namespace korvex {

struct WindowsVersion {
  int major = 6;
  int minor = 0;

  friend auto operator<=>(const WindowsVersion&,
                          const WindowsVersion&) = default;
};

// Windows Vista: the first version with its own backup program.
inline constexpr WindowsVersion kWindowsVista{6, 0};

// "major.minor" of the stored value (blanks around it are ignored); 6.0 when
// the value is missing, not text, or not of that form.
WindowsVersion ReadWindowsVersion(SettingsStore& store);

// The service-pack text beside it, value "CSDVersion" ("Service Pack 2"),
// trimmed of blanks; empty when missing or not text.
std::wstring ReadServicePack(SettingsStore& store);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_WINDOWS_VERSION_H_
