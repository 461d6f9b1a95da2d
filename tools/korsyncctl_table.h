// `korsyncctl table`: this computer's part of the sync drive's table as a
// run loads it: the entries header's user and documents folder, each entry
// as written and as synced, the entries a run leaves out and why, and this
// computer's records that a run never reads because another computer's
// records stand between them and its first ones.
#ifndef KORVEX_TOOLS_KORSYNCCTL_TABLE_H_
#define KORVEX_TOOLS_KORSYNCCTL_TABLE_H_

#include <string>
#include <vector>

#include "fileops/path_rules.h"
#include "platform/file_system.h"
#include "sync/sync_config_file.h"
#include "tools/korsyncctl_facts.h"

namespace korvex {

// The identity's records after the first run of them, which loading never
// reaches.
std::vector<ConfigRecord> IgnoredRecordsOf(const SyncConfig& config,
                                           std::wstring_view identity);

// The text of `korsyncctl table`, lines ended by "\n". False when there is
// no table to show (no drive, no configuration file).
bool FormatSyncTable(const SyncFacts& facts, FileSystem& files,
                     const PathRules& rules, std::wstring* text);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORSYNCCTL_TABLE_H_
