// MonitorDialog: the checks that follow every scan, in their order: the
// drive icons, the unlock list, automatic unlock, the file systems.
#include <string>
#include <vector>

#include "monitor/drive_icons.h"
#include "monitor/file_system_check.h"
#include "monitor/monitor_dialog.h"

namespace korvex {

void MonitorDialog::RunPerScanChecks(
    const std::vector<KVX_DEV_INFO_STRUCT>& drives) {
  const std::wstring install_path = ReadInstallPath(false);
  const std::wstring manager = install_path + std::wstring(kManagerAppPath);
  CheckDriveIcons(drives, install_path, *host_.settings, *host_.files, log_);
  unlock_list_.Prune(drives);
  unlock_list_.UnlockDrives(drives, [&](const std::wstring& parameters) {
    log_.Log(kKvxLogInfo, L"%s %s", manager, parameters);
    ShellOpenReported(manager, parameters,
                      L"Failed to launch <KorUtils -unlock> as Cmd and Arg: ");
  });
  CheckFileSystems(drives, *host_.settings, *host_.processes, log_, [&] {
    log_.Log(kKvxLogInfo, L"%s %s", manager, L"-format");
    ShellOpenReported(manager, L"-format",
                      L"Failed to launch <KorUtils -format> as Cmd and Arg: ");
  });
}

}  // namespace korvex
