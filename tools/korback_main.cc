// korback: the backup service's client for people and scripts (see
// korback_options.h and korback --help).
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "backup_service/drive_locator.h"
#include "devices/simulated/simulated_drive_backend.h"
#include "panelio/panel_library.h"
#include "platform/posix/attached_mounts.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/identity_mounts.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_named_objects.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sdbus_command_bus.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/special_folders.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "shared/progress_channel.h"
#include "tools/korback_client.h"
#include "tools/korback_options.h"

int main(int argc, char** argv) {
  using namespace korvex;
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(DecodeUtf8(argv[i]));
  KorbackOptions options;
  std::wstring error;
  if (!ParseKorbackArguments(arguments, &options, &error)) {
    std::cerr << "korback: " << EncodeUtf8(error) << "\n";
    return kKorbackUsageError;
  }

  // The settings commands write into C:, which a machine root that no
  // service has run in yet lacks; without the right to make it, writing
  // fails later with its reason.
  posix::EnsureMachineRoot();
  auto bus = posix::NewSystemCommandBus();
  auto settings = posix::OpenMachineSettingsStore();
  auto drives = NewSimulatedDriveBackend();
  auto files = posix::NewPosixFileSystem(drives.get());
  PanelLibrary library(files.get(), drives.get());
  posix::AttachedMounts attached(drives.get());
  posix::PosixNamedObjects objects(posix::KorvexRootNamespace());
  // Opened only to follow a backup.
  std::unique_ptr<CopyProgressChannel> progress;
  KorbackHost host{
      .bus = *bus,
      .settings = *settings,
      .files = *files,
      .out = std::cout,
      .err = std::cerr,
      .data_folder = CommonAppDataFolder() + L"\\Korvex\\ZUV\\",
      .read_progress =
          [&](ProgressRecord* record) {
            if (!progress) {
              progress = std::make_unique<CopyProgressChannel>(objects);
            }
            return progress->Read(record);
          },
      .terminal = StandardOutputIsTerminal(),
      .columns = StandardOutputColumns(),
      .device_scan = LibraryDeviceScan(library),
      .computer_name = posix::NewHostProcesses()->ComputerName(),
      .windows_path_for =
          [&](std::wstring_view linux_path) {
            return posix::WindowsPathFor(EncodeUtf8(linux_path), &attached);
          },
      .prefix_for_identity =
          [](std::wstring_view identity) {
            return posix::MountPrefixForIdentity(EncodeUtf8(identity));
          },
  };
  const int code = RunKorback(options, host);
  std::cout.flush();
  return code;
}
