/*
 * Formats interface-class GUIDs as braced uppercase hex. Also derives a device interface's
 * registry key from its path.
 */
#include "platform/device_interfaces.h"

#include <cstdio>

namespace korvex {

std::wstring FormatGuid(const Guid& guid) {
  char text[40];
  // Forty chars hold the 38 of the braced form plus the terminator.
  std::snprintf(text, sizeof text,
                "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.data1, guid.data2, guid.data3, guid.data4[0],
                guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                guid.data4[5], guid.data4[6], guid.data4[7]);
  // The formatted text is ASCII, so each char widens unchanged to one wchar_t.
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring DeviceInterfaceKey(std::wstring_view path) {
  const size_t brace = path.rfind(L'{');
  if (brace == std::wstring_view::npos) return L"";
  // The whole path, not only its class part, is flattened into the key's last component.
  std::wstring flat(path);
  for (wchar_t& c : flat) {
    if (c == L'\\') c = L'#';
  }
  return std::wstring(kDeviceClassesKey) + std::wstring(path.substr(brace)) +
         L"\\" + flat;
}

}  // namespace korvex
