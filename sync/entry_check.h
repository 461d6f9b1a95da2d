// Which sync entries may be synced at all. The table comes from a drive
// that anyone may have written and the program may run as root, so an
// entry whose copies could not stay inside the drive's sync folder, or
// that names a place of the system, is refused before anything is
// created, scanned or watched for it.
#ifndef KORVEX_SYNC_ENTRY_CHECK_H_
#define KORVEX_SYNC_ENTRY_CHECK_H_

#include <string>
#include <string_view>

#include "fileops/path_rules.h"
#include "platform/file_system.h"
#include "sync/sync_paths.h"

namespace korvex {

enum class EntryRefusal {
  kNone,
  // Not a full path with a drive letter ("\Projects", as a documents entry
  // reads while the documents folder is unknown; ".." or "." in it).
  kNotFullPath,
  kUncPath,
  // It contains the drive's sync folder or lies in it, by the host folders
  // they really are: such an entry would copy into itself without end.
  kSyncFolder,
  kWindowsFolder,
  // The host's own system (/etc, /usr, ... through Z:) or this machine's
  // state outside drive C:.
  kSystemArea,
  // Its drive copy would be one of the drive's own folders.
  kDriveFolders,
  // Where it leads cannot be told (its drive is missing, a link loops).
  kNotLocated,
};

// Why, in a few words, for logs and korsyncctl.
std::wstring_view EntryRefusalText(EntryRefusal refusal);

// Checks one entry as loaded (documents entries already replaced).
EntryRefusal CheckEntry(FileSystem& files, const SyncPaths& paths,
                        const PathRules& rules, std::wstring_view entry);

}  // namespace korvex

#endif  // KORVEX_SYNC_ENTRY_CHECK_H_
