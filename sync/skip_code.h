// Which names and attribute sets the folder sync leaves out. A code of 0
// syncs the item; any other code leaves it out, and the callers remove its
// drive copy where their rules say so.
//
// The codes, tested in this order: 1 hidden, 2 offline, 3 system,
// 4 temporary (attributes); 5 a name starting with "~"; 6 a name holding
// one of / : ? " < > |; 7 "thumbs.db" in any letter case; 12 an empty name;
// 0 a name of 1 to 4 units; 8 a name of 251 units or more; 9, 10 and 11 a
// name whose first ".tmp", ".TMP" or ".Tmp" (exactly these) ends it; else 0.
#ifndef KORVEX_SYNC_SKIP_CODE_H_
#define KORVEX_SYNC_SKIP_CODE_H_

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace korvex {

inline constexpr int kSyncedItem = 0;

// The code of a name (the last component) and its attributes.
int SkipCode(std::wstring_view name, uint32_t attributes);

// The code of what an enumeration found.
inline int SkipCode(const FindData& data) {
  return SkipCode(data.name, data.attributes);
}

// What a folder may hold that takes part in syncing at all: regular files
// and real folders. Links are never followed, copied or deleted through;
// pipes, sockets and devices are passed over (opening a pipe would hang).
enum class EntryKind { kFile, kFolder, kOther };
EntryKind KindOf(const FindData& data);

// The temporaries that copies and replacements write beside their targets
// (".korvex-tmp-...", ".korvex-new-..."). They are never synced or deleted
// by the sync: they belong to a copy that is running or to the cleanup of
// one that was killed.
bool IsCopyTemporary(std::wstring_view name);

}  // namespace korvex

#endif  // KORVEX_SYNC_SKIP_CODE_H_
