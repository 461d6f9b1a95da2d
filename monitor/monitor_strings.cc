/*
 * Keeps the monitor's user-visible texts in a map keyed by number. The constructor fills the map
 * from the built-in English table, and Override then replaces entries from a language table, so
 * any Get after an override returns the replacement. FillPlaceholder puts a value in place of each
 * "%1" without treating the text as a format string.
 */
#include "monitor/monitor_strings.h"

#include "platform/text.h"

namespace korvex {
namespace {

// The built-in texts, keyed by the kStr constants or by bare numbers in the same range. The
// constructor assigns the entries in order, so if an id appeared twice the later text would win.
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
    {61222, L"Welcome to the Korvex Tapstone\u2122 Setup"},
    {61223,
     L"Please connect your Korvex Tapstone drive as shown in the QuickStart "
     L"Guide.  Your computer may require a restart to complete the drive "
     L"installation. After the computer recognizes your drive (or after the "
     L"restart), press the Korvex Tapstone button."},
    {61224,
     L"For more advanced features or to customize your settings, "
     L"double-click the Korvex Handlewise icon located on your desktop."},
    {61225, L"Cancel"},
    {61229, L"OK"},
    {61230, L"Diagnostic Code: %1"},
    {61231,
     L"This Korvex Tapstone\u2122 III Turbo requires service.  One of the "
     L"mirrored drives is defective, mirroring has been disabled.  Return "
     L"materials authorization (RMA) is available 24 hours a day online "
     L"with a valid diagnostic code.  Select the Warranty Services link on "
     L"the Korvex website at www.korvex.example.  For your records, please "
     L"write down the diagnostic code shown above."},
};

}  // namespace

MonitorStrings::MonitorStrings() {
  for (const auto& entry : kEnglish) texts_[entry.id] = entry.text;
}

void MonitorStrings::Override(const LanguageString* table) {
  if (table == nullptr) return;
  // The table must end with an entry whose id is 0. An entry with a null text is skipped, so that
  // id keeps its English text. A non-null text replaces it, even an empty one.
  for (; table->id != 0; ++table) {
    if (table->text != nullptr) texts_[table->id] = DecodeUtf8(table->text);
  }
}

std::wstring MonitorStrings::Get(uint32_t id) const {
  // A number that neither table holds gives an empty string rather than an error.
  auto it = texts_.find(id);
  return it == texts_.end() ? std::wstring() : it->second;
}

std::wstring FillPlaceholder(std::wstring_view text, std::wstring_view value) {
  std::wstring filled;
  for (size_t at = 0; at < text.size();) {
    // substr stops at the end of the text, so a "%" in the last position compares as "%" and is
    // copied as it stands. A "%" not followed by "1" is copied and the scan moves on one
    // character. The value goes into a separate string and is never rescanned. Example: "Code: %1"
    // with value X gives "Code: X", and "100 % sicher" stays unchanged.
    if (text.substr(at, 2) == L"%1") {
      filled += value;
      at += 2;
    } else {
      filled += text[at++];
    }
  }
  return filled;
}

}  // namespace korvex
