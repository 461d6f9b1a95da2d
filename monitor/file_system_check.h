// The file-system check after every scan: the first drive of a model that
// takes part and whose volumes need a new or changed file system is handed
// to the manager application with "-format", at most one per scan, and
// none while the disk manager runs.
#ifndef KORVEX_MONITOR_FILE_SYSTEM_CHECK_H_
#define KORVEX_MONITOR_FILE_SYSTEM_CHECK_H_

#include <cstdint>
#include <functional>
#include <span>

#include "monitor/library_logger.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "shared/driver_interface.h"

namespace korvex {

// The per-drive key under HKEY_LOCAL_MACHINE; the serial number follows.
inline constexpr wchar_t kDriveSettingsKeyPrefix[] =
    L"SOFTWARE\\Korvex\\Vidod Odudu Duzeva\\2.0\\";

// Whether a drive's volumes call for formatting, given its "Forget" and
// "DriveErase" values: a single FAT32 volume that may be converted; with a
// strict check no volume or no NTFS volume; otherwise no volume at all.
// Reads `volumeTypes` up to its first zero, never past the field.
bool NeedsFormatting(const KVX_DEV_INFO_STRUCT& drive, uint32_t forget,
                     uint32_t drive_erase);

// FindDiskManager: a process whose image name holds "dmadmin".
bool FindDiskManager(Processes& processes, const LibraryLogger& log);

// CheckFileSystems. `launch_format` opens the manager application with
// "-format" and reports a failure itself.
void CheckFileSystems(std::span<const KVX_DEV_INFO_STRUCT> drives,
                      SettingsStore& settings, Processes& processes,
                      const LibraryLogger& log,
                      const std::function<void()>& launch_format);

}  // namespace korvex

#endif  // KORVEX_MONITOR_FILE_SYSTEM_CHECK_H_
