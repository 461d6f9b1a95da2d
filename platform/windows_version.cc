/*
 * Parses the Windows version and the service-pack text from the settings store's CurrentVersion
 * key, falling back to a default WindowsVersion (6.0) or empty text on any read or format failure.
 */
#include "platform/windows_version.h"

#include <string>

#include "platform/text.h"

namespace korvex {
namespace {

constexpr wchar_t kCurrentVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Reads a run of 1 to 4 decimal digits at *pos.
bool ReadNumber(std::wstring_view text, size_t* pos, int* number) {
  size_t start = *pos;
  int value = 0;
  // The four-digit cap stops a fifth digit from being consumed, so "99999.1" leaves pos on the
  // fifth 9, which is not a dot, and the parse fails; it also keeps value well inside int.
  while (*pos < text.size() && text[*pos] >= L'0' && text[*pos] <= L'9' &&
         *pos - start < 4) {
    value = value * 10 + (text[*pos] - L'0');
    ++*pos;
  }
  // No digit at all, as with "-5.1" or ".1", fails here.
  if (*pos == start) return false;
  *number = value;
  return true;
}

}  // namespace

WindowsVersion ReadWindowsVersion(SettingsStore& store) {
  std::wstring text;
  if (store.ReadString(RegistryHive::kLocalMachine, kCurrentVersionKey,
                       L"CurrentVersion", &text) != kErrorSuccess) {
    return WindowsVersion{};
  }
  text = TrimBlanks(text);
  WindowsVersion version;
  size_t pos = 0;
  if (!ReadNumber(text, &pos, &version.major) || pos >= text.size() ||
      text[pos] != L'.') {
    return WindowsVersion{};
  }
  ++pos;
  // Anything after the minor number, as in "5.1.2600" or "5.1 x", fails the whole read rather than
  // being ignored.
  if (!ReadNumber(text, &pos, &version.minor) || pos != text.size()) {
    return WindowsVersion{};
  }
  return version;
}

std::wstring ReadServicePack(SettingsStore& store) {
  std::wstring text;
  if (store.ReadString(RegistryHive::kLocalMachine, kCurrentVersionKey,
                       L"CSDVersion", &text) != kErrorSuccess) {
    return L"";
  }
  return TrimBlanks(text);
}

}  // namespace korvex
