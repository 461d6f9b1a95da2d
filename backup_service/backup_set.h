// The text of "KorBackConfig.txt", the backup set the manager application
// writes: which folders to back up and where to. Pure text handling, no
// file I/O, so that any bytes can be fed through it.
//
// After normalisation the text is lines ended by single LFs, columns
// separated by single TABs:
//
//   entry line       source TAB destination
//   following line   path TAB destination TAB flags
//
// A following line names a folder under the entry's source. It is a skip
// line of the entry when its destination lies on the same share as the
// entry's (both drive-letter destinations, or the same \\server\share).
// Flags is a decimal number: while it is odd the line belongs to the entry
// and is passed over; from the first even number on, the lines are still
// scanned for the skip list but are read again as entries in their turn.
//
// A destination may begin with the serial number of a Tapstone drive in
// place of its drive letter ("SER123\Backups"); the reader asks a resolver
// for the drive's present letter. A destination that is only a serial
// number becomes the letter, ":" and the whole serial number ("F:SER123").
// A share ("\\server\share\dir") is read the same way, and its drive text
// "\\server" is never a drive that is attached.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_SET_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_SET_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// One root folder of a backup run.
struct BackupRoot {
  std::wstring source;
  // Folders under the source that the walk leaves out, in file order;
  // compared with whole paths, exactly.
  std::vector<std::wstring> skip_list;
};

// The entry at the cursor as read.
struct BackupSetEntry {
  std::wstring source;
  // The destination with its drive letter; for kDriveNotFound the
  // unresolved drive text (the serial number).
  std::wstring destination;
};

enum class BackupSetCode {
  kSuccess = 0,
  kNoEntry = 1,             // no complete entry line at the cursor
  kInvalidSource = 2,       // the source fails the path check
  kInvalidDestination = 3,  // the destination fails the path check
  kDriveNotFound = 4,       // no attached drive has that serial number, or
                            // the destination is a share
};

// Gives the drive text of a destination that begins with a serial number:
// the drive's letter and ":" when a connected drive with an NTFS volume has
// that serial number, else the serial number as it stands.
using SerialDriveResolver =
    std::function<std::wstring(const std::wstring& destination)>;

// Lines end in single LFs (the text ends with one), no line is empty
// except a first one, no blank or TAB stands next to a line end, and
// blanks around a TAB and runs of TABs become one TAB. Zero characters,
// CRs and byte-order marks count as line ends. The first line keeps its
// leading blanks.
std::wstring NormaliseBackupSet(std::wstring_view text);

// Reads the entry line at *cursor of a normalised text. On success it
// fills `root` (source and skip list) and moves *cursor onto the last
// line it consumed, so that the caller's next NextLine() finds the next
// entry. Any text is safe: the reader never looks outside `text`.
BackupSetCode ReadBackupSetEntry(std::wstring_view text, size_t* cursor,
                                 const SerialDriveResolver& resolve_serial,
                                 BackupSetEntry* entry, BackupRoot* root);

// The share a destination lies on for the skip-line rule: "\\server\share"
// (compared ignoring case), or empty for a drive-letter destination.
std::wstring DestinationShare(std::wstring_view destination);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_SET_H_
