// The settings store on Linux: one SQLite database, `registry.db` under the
// machine's root, shared by every process of the system (the service, the
// monitor, the sync program, korreg, tests).
//
// - WAL mode and a busy timeout, so that readers never block writers and
//   several writers wait for each other instead of failing; every write is
//   one transaction.
// - HKEY_CURRENT_USER is kept per user, under the effective uid of the
//   calling process (stored as the root "HKEY_USERS\<uid>").
// - The file is created readable by everyone and writable by root and, when
//   that group exists, the group `korvex` (mode 0664, group korvex; else
//   0644), its mode set through the open descriptor. A symlink at the
//   database path is refused, never followed. A process that may not write
//   the file reads it and gets 5 for every write.
// - The store is opened on first use; when the file cannot be created or
//   read, reads find nothing (2) and writes fail (5).
#ifndef KORVEX_PLATFORM_POSIX_SQLITE_SETTINGS_STORE_H_
#define KORVEX_PLATFORM_POSIX_SQLITE_SETTINGS_STORE_H_

#include <filesystem>
#include <memory>

#include "platform/settings_store.h"

namespace korvex::posix {

// The store kept in the database file `path`.
std::unique_ptr<SettingsStore> OpenSqliteSettingsStore(
    const std::filesystem::path& path);

// The machine's store: `registry.db` under KorvexRoot().
std::unique_ptr<SettingsStore> OpenMachineSettingsStore();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SQLITE_SETTINGS_STORE_H_
