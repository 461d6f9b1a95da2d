// The folder sync's registry values and the rules by which it reads and
// writes them over the settings store.
//
// - A string is read through a 260-byte buffer, so at most 129 characters
//   and their zero fit; a longer value reads as empty. A key or value that
//   does not exist is created, the value as an empty REG_EXPAND_SZ, and
//   reads as empty. Any other failure reads as empty too.
// - A number reads its 4 bytes; a missing one reads as 0 and is not
//   created.
// - Writes create the key when missing; strings are written as
//   REG_EXPAND_SZ, numbers as REG_DWORD.
// The store is opened for writing even to read, as the program has always
// done: a process that may not write the store reads every value as empty.
#ifndef KORVEX_SYNC_SYNC_REGISTRY_H_
#define KORVEX_SYNC_SYNC_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "platform/win32_error.h"

namespace korvex {

// HKEY_LOCAL_MACHINE key of the folder sync's values.
inline constexpr std::wstring_view kSyncKey = L"SOFTWARE\\Korvex\\KorSync";
inline constexpr std::wstring_view kActiveDriveValue = L"ActiveDrive";
inline constexpr std::wstring_view kSyncIdValue = L"KorSyncID";
inline constexpr std::wstring_view kSyncStateValue = L"KorSyncState";
inline constexpr std::wstring_view kSyncAnswerValue = L"KorSyncGUI";
inline constexpr std::wstring_view kSyncWaitTimeValue = L"SyncWaitTime";
inline constexpr std::wstring_view kSyncTableSizeValue = L"SyncTableSize";
inline constexpr std::wstring_view kSyncnowFilenameValue = L"SyncnowFilename";
inline constexpr std::wstring_view kSyncnowPercentValue = L"SyncnowPercent";
inline constexpr std::wstring_view kSyncPathValue = L"KorSyncPath";

// HKEY_LOCAL_MACHINE key and value of the suite's installation folder.
inline constexpr std::wstring_view kSuiteKey =
    L"SOFTWARE\\Korvex\\Vidod Odudu Duzeva";
inline constexpr std::wstring_view kInstallPathValue = L"InstallPath";

// The buffer through which a string value is read, in bytes.
inline constexpr uint32_t kSyncStringBufferBytes = 260;

class SyncRegistry {
 public:
  // `settings` must outlive the object.
  explicit SyncRegistry(SettingsStore& settings) : settings_(settings) {}

  // Any key of any hive, by the rules above: the sync's own values and the
  // profile and shell-folder values that the user folders are found by.
  std::wstring ReadString(RegistryHive hive, std::wstring_view key,
                          std::wstring_view name);
  uint32_t ReadNumber(RegistryHive hive, std::wstring_view key,
                      std::wstring_view name);
  Win32Error WriteString(RegistryHive hive, std::wstring_view key,
                         std::wstring_view name, std::wstring_view text);
  Win32Error WriteNumber(RegistryHive hive, std::wstring_view key,
                         std::wstring_view name, uint32_t number);

  // The values under kSyncKey.
  std::wstring ReadSyncString(std::wstring_view name) {
    return ReadString(RegistryHive::kLocalMachine, kSyncKey, name);
  }
  uint32_t ReadSyncNumber(std::wstring_view name) {
    return ReadNumber(RegistryHive::kLocalMachine, kSyncKey, name);
  }
  Win32Error WriteSyncString(std::wstring_view name, std::wstring_view text) {
    return WriteString(RegistryHive::kLocalMachine, kSyncKey, name, text);
  }
  Win32Error WriteSyncNumber(std::wstring_view name, uint32_t number) {
    return WriteNumber(RegistryHive::kLocalMachine, kSyncKey, name, number);
  }

  // "InstallPath": read only, through the same buffer, never created.
  std::wstring ReadInstallPath();

  SettingsStore& settings() { return settings_; }

 private:
  // The text of a value's bytes as a zeroed 260-byte buffer shows it, or
  // the query's error.
  Win32Error QueryString(RegistryHive hive, std::wstring_view key,
                         std::wstring_view name, std::wstring* text);

  SettingsStore& settings_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_REGISTRY_H_
