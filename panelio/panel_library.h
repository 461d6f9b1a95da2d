// The driver-interface library's state and operations over the simulated
// drives, behind the free KVX functions of shared/driver_interface.h.
#ifndef KORVEX_PANELIO_PANEL_LIBRARY_H_
#define KORVEX_PANELIO_PANEL_LIBRARY_H_

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/simulated_drives.h"
#include "shared/driver_interface.h"

namespace korvex {

// True when an entry of `level` is written under `mask`: every level with
// the debug mask; otherwise the banner, shut-down and error levels, and any
// level that shares a bit with the mask.
bool ShouldLog(uint32_t mask, uint32_t level);

class PanelLibrary {
 public:
  // Neither is owned; both must outlive the library.
  PanelLibrary(FileSystem* file_system, SimulatedDrives* drives);

  void SetLogFile(uint32_t mask, std::wstring_view path);
  // Appends the formatted entry to the log file as UTF-8, one write per
  // entry, with a newline added when the text does not end with one.
  void Log(uint32_t level, std::wstring_view format,
           std::span<const KvxLogArg> args);
  // Forgets the log file: later entries are dropped until SetLogFile.
  void CloseLog();

  bool BackendUsable();
  int32_t ScanForDevices(
      uint32_t& count, std::span<KVX_DEV_INFO_STRUCT, kMaxScannedDrives> table);

 private:
  FileSystem* file_system_;
  SimulatedDrives* drives_;
  std::mutex log_mutex_;  // one entry at a time, whole
  uint32_t log_mask_ = 0;
  std::wstring log_path_;
};

}  // namespace korvex

#endif  // KORVEX_PANELIO_PANEL_LIBRARY_H_
