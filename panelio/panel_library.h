// The driver-interface library: its log file and the drive requests of
// shared/driver_interface.h, over the drive backend that the program's main
// chose. Each program builds one and passes it to the parts that reach
// drives; the free KVX functions serve the one that main installed
// (panelio/installed_library.h).
#ifndef KORVEX_PANELIO_PANEL_LIBRARY_H_
#define KORVEX_PANELIO_PANEL_LIBRARY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "devices/drive_backend.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "shared/driver_interface.h"

namespace korvex {

// True when an entry of `level` is written under `mask`: every level with
// the debug mask; otherwise the banner, shut-down and error levels, and any
// level that shares a bit with the mask.
bool ShouldLog(uint32_t mask, uint32_t level);

class PanelLibrary {
 public:
  // Opens the settings store that holds the action texts, afresh for each
  // request, so that the library follows the machine root it runs in.
  using SettingsOpener = std::function<std::unique_ptr<SettingsStore>()>;

  // Neither is owned; both must outlive the library. Without a settings
  // opener no drive has an action configured.
  PanelLibrary(FileSystem* file_system, DriveBackend* drives,
               SettingsOpener open_settings = nullptr);

  void SetLogFile(uint32_t mask, std::wstring_view path);
  // Appends the formatted entry to the log file as UTF-8, one write per
  // entry, with a newline added when the text does not end with one.
  void Log(uint32_t level, std::wstring_view format,
           std::span<const KvxLogArg> args);
  // Forgets the log file: later entries are dropped until SetLogFile.
  void CloseLog();

  // True when the backend's state can be read (a scan succeeds).
  bool BackendUsable();
  // Zeroes `table` and fills it from record 0 with the attached drives, at
  // most kMaxScannedDrives; `count` tells how many. A failed scan leaves
  // the table zeroed and count 0 and returns its error.
  int32_t ScanForDevices(
      uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table);

  // The drive requests. A record names its drive by its serial number; a
  // drive that is no longer attached answers 1167.
  int32_t ReadAction(std::wstring_view serial, std::span<wchar_t> out);
  int32_t VpdInquiry(const KVX_DEV_INFO_STRUCT& drive, uint8_t page,
                     std::span<uint8_t, kDriveBlockBytes> buffer);
  int32_t LogSense(const KVX_DEV_INFO_STRUCT& drive, std::span<uint8_t> buffer,
                   uint8_t page);
  int32_t DiscreteCommand(uint32_t code, const KVX_DEV_INFO_STRUCT& drive,
                          std::span<uint8_t> data, uint32_t block,
                          uint32_t count);

 private:
  FileSystem* file_system_;
  DriveBackend* drives_;
  SettingsOpener open_settings_;
  std::mutex log_mutex_;  // one entry at a time, whole
  uint32_t log_mask_ = 0;
  std::wstring log_path_;
};

}  // namespace korvex

#endif  // KORVEX_PANELIO_PANEL_LIBRARY_H_
