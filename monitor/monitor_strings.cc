#include "monitor/monitor_strings.h"

#include "platform/text.h"

namespace korvex {
namespace {

constexpr struct {
  uint32_t id;
  const wchar_t* text;
} kEnglish[] = {
    {kStrAppInitFailed, L"Application Init Failed"},
    {kStrCantEnumerate, L"Can't Enumerate Devices"},
    {kStrUseHandlewise,
     L"Use Korvex Handlewise to associate Tapstone Button to an application"},
    {kStrNoKillEvent,
     L"Unable to initialize Tapstone: Can not create 1394 Kill Event"},
    {kStrNoHidEvent,
     L"Unable to initialize Tapstone: Can not create USB HID Event"},
    {kStrOutdatedDriver,
     L"Using outdated Korvex 1394 Front Panel Driver (VOVAZAD.UVU)"},
    {61212, L"Unable to load WTSAPI32.DLL"},
    {61213, L"Unable to load KERNEL32.DLL"},
    {61214,
     L"Initialization Error: Can not find WTSRegisterSessionNotification"},
    {61215,
     L"Initialization Error: Can not find WTSUnRegisterSessionNotification"},
    {61216, L"Initialization Error: Can not find WTSQuerySessionInformationW"},
    {61217, L"Initialization Error: Can not find WTSQuerySessionInformationA"},
    {61218, L"Initialization Error: Can not find WTSFreeMemory"},
    {61219, L"Initialization Error: Can not find WTSGetActiveConsoleSessionId"},
    {61221, L"Initialization Error: Unable to Query Session Information"},
    {kStrTitle, L"Korvex Tapstone"},
    {kStrBackupNotRunning,
     L"Backup Software is not running.  Unable to start backup."},
    {kStrDriveNotMounted,
     L"Unable to start Backup.  Korvex Tapstone drive is not mounted."},
    {kStrPartitions, L"Partition(s):"},
    {kStrSerialNumber, L"Serial Number:"},
    {kStrVistaBackupFailed, L"Failed to launch Vista backup."},
};

}  // namespace

MonitorStrings::MonitorStrings() {
  for (const auto& entry : kEnglish) texts_[entry.id] = entry.text;
}

void MonitorStrings::Override(const LanguageString* table) {
  if (table == nullptr) return;
  for (; table->id != 0; ++table) {
    if (table->text != nullptr) texts_[table->id] = DecodeUtf8(table->text);
  }
}

std::wstring MonitorStrings::Get(uint32_t id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::wstring() : it->second;
}

}  // namespace korvex
