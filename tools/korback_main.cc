// korback: the backup service's client for people and scripts (see
// korback_options.h and korback --help).
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backup_service/drive_locator.h"
#include "backup_service/service_identity.h"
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
#include "platform/posix/systemd_service_installer.h"
#include "platform/special_folders.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "shared/progress_channel.h"
#include "shared/walk_channel.h"
#include "tools/korback_client.h"
#include "tools/korback_options.h"

int main(int argc, char** argv) {
  using namespace korvex;
  std::vector<std::wstring> arguments;
  // A path argument's own bytes: a file name need not be UTF-8, and the
  // namespace maps such a name losslessly only from its bytes.
  std::map<std::wstring, std::string> argument_bytes;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(DecodeUtf8(argv[i]));
    argument_bytes.emplace(arguments.back(), argv[i]);
  }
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
  posix::PosixNamedObjects objects(posix::KorvexRootNamespace());
  // For the verbs that read the drives: serial numbers to letters, and
  // host paths to the namespace and back.
  PanelLibrary library(files.get(), drives.get());
  posix::AttachedMounts attached(drives.get());
  // Opened only to follow a backup.
  std::unique_ptr<CopyProgressChannel> progress;
  std::unique_ptr<WalkChannel> walk;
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
      .read_walk =
          [&](WalkRecord* record) {
            if (!walk) walk = std::make_unique<WalkChannel>(objects);
            return walk->Read(record);
          },
      .terminal = StandardOutputIsTerminal(),
      .columns = StandardOutputColumns(),
      .device_scan = LibraryDeviceScan(library),
      .computer_name = posix::NewHostProcesses()->ComputerName(),
      .windows_path_of_host =
          [&](std::wstring_view path) -> std::optional<std::wstring> {
        const auto given = argument_bytes.find(std::wstring(path));
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(
            given != argument_bytes.end() ? given->second : EncodeUtf8(path),
            error);
        if (error) return std::nullopt;
        return posix::WindowsPathFor(absolute.lexically_normal().string(),
                                     &attached);
      },
      .host_path =
          [&](std::wstring_view path) {
            return posix::HostPathFor(path, &attached);
          },
      .service_startup =
          [] {
            return posix::NewSystemdServiceInstaller()->Startup(
                KorBackServiceDefinition());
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
