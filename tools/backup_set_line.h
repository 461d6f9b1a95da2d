// One new line of the backup set, built from what a person types: a
// source folder as a Linux or Windows path, and a destination as a drive's
// serial number, a drive letter, a file system of the mounts file or a
// path. The line is laid out as the service keeps its backups: the drive
// (serial number or letter), the backup folder, the computer folder, the
// source's drive letter and the source's path.
//
//   korback set add /home/ann KX0001
//   Z:\home\ann <TAB> KX0001\Korvex backup\PC1\Z\home\ann
#ifndef KORVEX_TOOLS_BACKUP_SET_LINE_H_
#define KORVEX_TOOLS_BACKUP_SET_LINE_H_

#include <string>
#include <string_view>

#include "tools/backup_set_context.h"

namespace korvex {

struct BackupSetLine {
  // The source and the destination as the line holds them; the TAB
  // between them is added by Text().
  std::wstring source;
  std::wstring destination;
  // The destination with the drive the service finds for it now.
  std::wstring resolved_destination;

  std::wstring Text() const { return source + L'\t' + destination; }
};

// Builds the line, checking that the source is a folder and that the
// destination's drive is there now. False, with what is wrong and what to
// write instead in *error, for anything that would not back up.
bool BuildBackupSetLine(std::wstring_view source, std::wstring_view destination,
                        const BackupSetContext& context, BackupSetLine* line,
                        std::wstring* error);

// Where the service keeps `source` below `backup_root`: the root, the
// source's drive letter and its path. "E:\Korvex backup\PC1" and
// "Z:\home\ann" give "E:\Korvex backup\PC1\Z\home\ann"; a drive root
// ("Z:") gives "...\PC1\Z".
std::wstring LayoutDestination(std::wstring_view backup_root,
                               std::wstring_view source);

// The Windows form of a path written the Linux way: an absolute Linux path
// as the namespace shows it, "X:/a/b" with backslashes. nullopt for any
// other text, or when the namespace shows no drive for it.
std::optional<std::wstring> WindowsFormOf(std::wstring_view written,
                                          const BackupSetContext& context);

}  // namespace korvex

#endif  // KORVEX_TOOLS_BACKUP_SET_LINE_H_
