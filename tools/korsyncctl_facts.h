// What korsyncctl reads about the folder sync on this machine, without
// changing anything: the registry values, the sync drive's configuration
// file and this computer's status file, and, from them, what the next
// start of KorSync will do.
#ifndef KORVEX_TOOLS_KORSYNCCTL_FACTS_H_
#define KORVEX_TOOLS_KORSYNCCTL_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "sync/sync_config_file.h"

namespace korvex {

struct SyncFacts {
  // The values under HKLM\SOFTWARE\Korvex\KorSync as stored; nothing when
  // missing (or of another type).
  std::optional<std::wstring> active_drive_value;
  std::optional<std::wstring> identity_value;
  std::optional<uint32_t> state;
  std::optional<uint32_t> answer;
  std::optional<uint32_t> percent;
  std::optional<std::wstring> current_file;
  std::optional<std::wstring> program_path;
  std::optional<uint32_t> wait_time;
  std::optional<uint32_t> table_size;

  // As the program reads them: one drive letter or "0"; the identity
  // through its 260-byte buffer.
  std::wstring drive = L"0";
  std::wstring identity;

  std::wstring config_path;  // empty without a drive
  bool config_exists = false;
  bool config_read = false;
  SyncConfig config;

  // Empty when the identity cannot name a folder.
  std::wstring status_path;
  // The status file's text; nothing when it is missing or unreadable.
  std::optional<std::wstring> status;
};

SyncFacts ReadSyncFacts(FileSystem& files, SettingsStore& settings);

// One sentence: what a start of KorSync with no switch does now.
std::wstring DescribeNextStart(const SyncFacts& facts);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORSYNCCTL_FACTS_H_
