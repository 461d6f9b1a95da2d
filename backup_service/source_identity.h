// What a source root of the backup set was when it was last backed up, so
// that the clean pass can tell that a folder it looks at now is that folder
// and not an empty mount point or another folder under the same letter.
//
// "sourceIds.txt" in the service data folder, one line per destination and
// source root: the destination key, a TAB, the source root as the backup
// set names it, a TAB, the file system's identity and a TAB and the root
// folder's file index, both in hexadecimal; a folder below a root where the
// walk went onto another file system (a mount point) has a fifth field,
// "mount". The destination key names the
// drive by its serial number where it has one ("SERE\Korvex backup\PC1"),
// since a drive may get another letter each time it is attached. The file
// sits in a folder that the group korvex can write: it is read as untrusted
// text, and a line that does not parse is dropped.
#ifndef KORVEX_BACKUP_SERVICE_SOURCE_IDENTITY_H_
#define KORVEX_BACKUP_SERVICE_SOURCE_IDENTITY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/backup_services.h"
#include "backup_service/history_levels.h"
#include "platform/file_system.h"

namespace korvex {

inline constexpr std::wstring_view kSourceIdentityFileName = L"sourceIds.txt";

// The file system (VolumeInformation::volume_id, stable across restarts,
// unlike the device number) and the folder's file index on it.
struct SourceIdentity {
  uint64_t volume_id = 0;
  uint64_t folder_index = 0;
  // A mount point the walk crossed below a root, rather than a root of the
  // backup set: once unmounted, the folder beneath it must not be taken for
  // the file system that was backed up.
  bool mount_point = false;

  // The same folder, whichever kind of record names it.
  bool operator==(const SourceIdentity& other) const {
    return volume_id == other.volume_id && folder_index == other.folder_index;
  }
};

// Destination key -> source root -> identity.
using SourceIdentities =
    std::map<std::wstring, std::map<std::wstring, SourceIdentity>>;

// The records of the text; lines that do not parse are dropped, and a key
// and root that stand twice keep their last line.
SourceIdentities ParseSourceIdentities(std::wstring_view text);
// The text of the records, one line each, CR LF after each.
std::wstring FormatSourceIdentities(const SourceIdentities& records);

// What the folder at `path` is now; false when it cannot be opened as a
// folder or the file system cannot name itself or the folder.
bool CurrentSourceIdentity(FileSystem& files, const std::wstring& path,
                           SourceIdentity* identity);

// The key of the history's destination (see above); empty without one.
std::wstring DestinationKey(const BackupServices& services,
                            const HistoryLevels& history);

// Called by the backup run at the start of each source root: records what
// the root is now for the history's destination. A root that cannot be
// identified leaves its last record as it was.
void RecordSourceIdentity(const BackupServices& services,
                          const HistoryLevels& history,
                          const std::wstring& source);

// Called by the backup run when a root was walked to its end: the mount
// points recorded below `source` become those the walk crossed (`crossed`,
// full paths). A crossed folder that cannot be identified is recorded as
// an identity that nothing matches, so that it proves nothing gone.
void RecordMountPoints(const BackupServices& services,
                       const HistoryLevels& history, const std::wstring& source,
                       const std::vector<std::wstring>& crossed);

// The records of the history's destination, source root -> identity; none
// when the file cannot be read.
std::map<std::wstring, SourceIdentity> ReadSourceIdentities(
    const BackupServices& services, const HistoryLevels& history);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SOURCE_IDENTITY_H_
