/*
 * Decides after a scan whether one of the listed drive models needs a new or changed file system,
 * and asks for formatting through a callback. CheckFileSystems walks the drives in order. It skips
 * a drive while a disk-manager process is listed, when its product id is not in kCheckedProducts,
 * or when its volumes text is the locked one. For each remaining drive it reads the Forget and
 * DriveErase values from that drive's settings key and passes them to NeedsFormatting. The first
 * drive that needs formatting starts launch_format and ends the walk, so a scan asks for at most
 * one format.
 */
#include "monitor/file_system_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Compared whole and case-sensitively against the product id: "tapstone iii" or "Tapstone III "
// with a trailing space is not checked.
constexpr std::wstring_view kCheckedProducts[] = {
    L"TS2 Team Ed",   L"Tapstone II",   L"Tapstone III",
    L"Tapstone IIIs", L"Tapstone IIIm", L"Tapstone+",
};

// A value read into 4 bytes as the registry reads it: any type that fits.
// A value that cannot be read counts as 0.
uint32_t ReadFourBytes(SettingsStore& settings, const std::wstring& key,
                       std::wstring_view name, bool* read) {
  uint32_t value = 0;
  // In and out: QueryValue is told the buffer holds 4 bytes.
  uint32_t size = sizeof value;
  *read = settings.QueryValue(RegistryHive::kLocalMachine, key, name, nullptr,
                              &value, &size) == kErrorSuccess;
  return *read ? value : 0;
}

bool IsFat32(uint8_t type) {
  // Either FAT32 partition type counts for the single-volume rule.
  return type == kPartitionFat32 || type == kPartitionFat32Lba;
}

}  // namespace

bool NeedsFormatting(const KVX_DEV_INFO_STRUCT& drive, uint32_t forget,
                     uint32_t drive_erase) {
  const uint8_t first = drive.volumeTypes[0];
  // A lone FAT32 volume is converted unless Forget is set; two FAT32 volumes, or Forget 1, skip
  // this rule.
  if (IsFat32(first) && drive.volumeCount == 1 && forget == 0) return true;
  if (drive_erase != 0) {
    const auto begin = std::begin(drive.volumeTypes);
    // The end is the first zero type byte, or the end of the array when there is none, so the
    // search below never leaves volumeTypes.
    const auto end = std::find(begin, std::end(drive.volumeTypes), 0);
    // Strict check: types {FAT32, NTFS} find NTFS before the end and give false; {FAT32} or {0x83}
    // find none and give true; a first byte of 0 means no volume and gives true.
    return first == 0 || std::find(begin, end, kPartitionNtfs) == end;
  }
  // Without a strict check, only a drive that reports no volume at all needs a file system.
  return drive.volumeCount == 0;
}

bool FindDiskManager(Processes& processes, const LibraryLogger& log) {
  std::vector<ProcessEntry> entries;
  // A failed listing or an empty one returns false, so the drives are still checked.
  if (processes.ListProcesses(&entries) != kErrorSuccess) {
    log.Log(kKvxLogError, L"CreateToolhelp32Snapshot (of processes)");
    return false;
  }
  if (entries.empty()) {
    log.Log(kKvxLogError, L"Process32First");
    return false;
  }
  for (const ProcessEntry& entry : entries) {
    // A case-sensitive substring test: "xdmadminx.exe" matches, "DMADMIN.exe" does not.
    if (entry.image_name.find(L"dmadmin") != std::wstring::npos) {
      log.Log(kKvxLogInfo, L"Found disk manager");
      return true;
    }
  }
  return false;
}

void CheckFileSystems(std::span<const KVX_DEV_INFO_STRUCT> drives,
                      SettingsStore& settings, Processes& processes,
                      const LibraryLogger& log,
                      const std::function<void()>& launch_format) {
  log.Log(kKvxLogInfo, L"Finding File System and OS");
  // Kept from one drive to the next when a drive has no key of its own.
  uint32_t forget = 0;
  for (const KVX_DEV_INFO_STRUCT& drive : drives) {
    // Asked again for each drive, so a disk manager that starts partway through the scan stops the
    // remaining drives.
    if (FindDiskManager(processes, log)) continue;
    const std::wstring product = ProductIdOf(drive);
    log.Log(kKvxLogInfo, L"Product id = %s", product);
    if (std::find(std::begin(kCheckedProducts), std::end(kCheckedProducts),
                  product) == std::end(kCheckedProducts)) {
      continue;
    }
    if (IsLockedVolumesText(drive)) continue;

    uint32_t drive_erase = 0;
    // The serial number is appended directly to the prefix, which already ends in a backslash.
    const std::wstring key = kDriveSettingsKeyPrefix + SerialNumberOf(drive);
    if (settings.OpenKey(RegistryHive::kLocalMachine, key,
                         RegistryAccess::kReadWrite) == kErrorSuccess) {
      bool read = false;
      forget = ReadFourBytes(settings, key, L"Forget", &read);
      bool erase_read = false;
      drive_erase = ReadFourBytes(settings, key, L"DriveErase", &erase_read);
      // Forget goes back to 0 only when DriveErase was read and both values are nonzero. The local
      // forget keeps its value, so this drive is still judged with it.
      if (erase_read && forget != 0 && drive_erase != 0) {
        settings.WriteDword(RegistryHive::kLocalMachine, key, L"Forget", 0);
      }
    }
    if (NeedsFormatting(drive, forget, drive_erase)) {
      log.Log(kKvxLogInfo, L"Found File system need to be created/modified");
      launch_format();
      // Returns after the first launch; later drives wait for the next scan.
      return;
    }
  }
}

}  // namespace korvex
