// MonitorDialog: the install path and the first-run welcome.
#include "monitor/monitor_dialog.h"
#include "monitor/welcome_window.h"
#include "platform/text.h"

namespace korvex {

// Collects every welcome text from the active table, so a loaded language library's texts, its
// language name and its pictures reach the window.
WelcomeTexts WelcomeTextsFor(const MonitorStrings& strings) {
  return {.title = strings.Get(kStrTitle),
          .welcome = strings.Get(kStrWelcome),
          .connect = strings.Get(kStrConnectDrive),
          .advanced = strings.Get(kStrAdvancedFeatures),
          .button = strings.Get(kStrWelcomeCancel),
          .language = strings.language(),
          .bitmaps = strings.bitmaps()};
}

// True only when the key opens read-write, the trimmed value equals "TRUE" exactly, and a welcome
// window exists. It then writes "FALSE", so the welcome shows once.
bool MonitorDialog::ReadFirstTimeFlag() {
  if (host_.settings->OpenKey(RegistryHive::kLocalMachine, kTapstoneKey,
                              RegistryAccess::kReadWrite) != kErrorSuccess) {
    return false;
  }
  uint32_t size = 0;
  host_.settings->QueryValue(RegistryHive::kLocalMachine, kTapstoneKey,
                             L"FirstTimeAfterInstall", nullptr, nullptr, &size);
  log_.Log(kKvxLogInfo, L"Read First Time Size %d bytes", size);
  std::wstring value;
  if (host_.settings->ReadString(RegistryHive::kLocalMachine, kTapstoneKey,
                                 L"FirstTimeAfterInstall",
                                 &value) != kErrorSuccess) {
    value.clear();
  }
  log_.Log(kKvxLogInfo, L"Read First Time -->%s<--", value);
  if (TrimBlanks(value) != L"TRUE") return false;
  if (host_.welcome == nullptr) {
    // Nobody could see the welcome: the first start with a display shows
    // it instead.
    log_.Log(kKvxLogInfo,
             L"No display: FirstTimeAfterInstall left for the next start");
    return false;
  }
  host_.settings->WriteString(RegistryHive::kLocalMachine, kTapstoneKey,
                              L"FirstTimeAfterInstall", L"FALSE");
  return true;
}

void MonitorDialog::ShowWelcomeIfFirstRun() {
  // The install path is read first, and the welcome is shown only after ReadFirstTimeFlag has
  // already stored "FALSE".
  ReadInstallPath(true);
  if (ReadFirstTimeFlag()) host_.welcome->Show(WelcomeTextsFor(strings_));
}

}  // namespace korvex
