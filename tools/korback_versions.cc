/*
 * Implements the versions verb. It turns a path argument into the Windows path the backup names
 * and finds the places of the backup set that back it up. For each place it prints where the
 * copies go and a table of the copy found at each history level on the drive. RunVersions calls
 * FindCopiesOfArgument, which reports its failures on host.err, then ListPlace for each place. The
 * exit code is 0 when any place printed at least one row.
 */
#include "tools/korback_versions.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "backup_service/leftover_sweep.h"
#include "platform/text.h"
#include "tools/korback_client.h"
#include "tools/korback_copies.h"
#include "tools/korback_format.h"

namespace korvex {
namespace {

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

std::string Padded(std::string text, size_t width) {
  // Columns count characters, not bytes.
  size_t characters = 0;
  for (unsigned char c : text) {
    // A byte counts unless it is a UTF-8 continuation byte (10xxxxxx), so "é" (C3 A9) counts as
    // one; longer text is kept whole, never cut.
    if ((c & 0xC0) != 0x80) ++characters;
  }
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

// One row: the level, the time and the size of the copy there.
void PrintRow(std::ostream& out, int level, FileTime time,
              const std::string& size, std::string_view note) {
  char number[16];
  // The level is right-aligned in five places: level 3 gives "    3  ".
  std::snprintf(number, sizeof number, "%5d  ", level);
  // The time takes 30 characters and the size 24, matching the header line; trailing spaces are
  // then stripped, so an empty note leaves none.
  std::string row = "  " + std::string(number) +
                    Padded(Utf8(FormatFileTime(time)), 30) + Padded(size, 24) +
                    std::string(note);
  while (row.back() == ' ') row.pop_back();
  out << row << '\n';
}

// The copies of one place; true when at least one was found.
bool ListPlace(KorbackHost& host, const BackupPlace& place) {
  std::ostream& out = host.out;
  out << "Backed up from " << DisplayPath(host, place.source_root) << " to ";
  // A detached drive gets its own message and counts as having no copy.
  if (!place.attached) {
    out << Utf8(place.destination) << ":\n  the drive " << Utf8(place.drive)
        << " is not attached.\n";
    return false;
  }
  out << Utf8(place.destination);
  std::wstring serial;
  // The serial is shown only when the device scan can tie the letter to a drive.
  if (DriveLocator(host.device_scan)
          .SerialForDriveLetter(place.drive, &serial)) {
    out << " (drive " << Utf8(serial) << ")";
  }
  out << ":\n";
  std::unique_ptr<DriveCopies> copies;
  const Win32Error opened = DriveCopies::Open(host.files, place, &copies);
  // kErrorAccessDenied from Open is reported as a symbolic link and any other failure as a missing
  // backup; both end this place's listing.
  if (opened == kErrorAccessDenied) {
    out << "  the backup root " << Utf8(place.backup_root)
        << " or its History folder is a symbolic link on the drive; it is "
           "not followed.\n";
    return false;
  }
  if (opened != kErrorSuccess) {
    out << "  there is no backup at " << Utf8(place.backup_root) << ".\n";
    return false;
  }
  bool any = false;
  for (int level : copies->Levels()) {
    std::unique_ptr<Folder> parent;
    Folder* held = nullptr;
    FindData entry;
    // held is the folder in which entry was found; a folder copy is opened through it below.
    const Win32Error error = copies->Find(level, &parent, &held, &entry);
    // A link, or a level that cannot be opened, still gets a row with size "-" and counts as
    // found, so the place does not report that it has no copy.
    if (error == kErrorAccessDenied ||
        (error == kErrorSuccess &&
         (entry.attributes & kFileAttributeReparsePoint))) {
      if (!any) out << "  Level  Modified                      Size\n";
      any = true;
      PrintRow(host.out, level, entry.last_write_time, "-",
               "a symbolic link on the drive: not followed");
      continue;
    }
    // Levels with no entry, other errors and leftover names are skipped without a row.
    if (error != kErrorSuccess || IsLeftoverName(entry.name)) continue;
    // The header goes out once, before the first row of the place.
    if (!any) out << "  Level  Modified                      Size\n";
    any = true;
    const std::string_view note = level == 1 ? "the current copy" : "";
    if ((entry.attributes & kFileAttributeDirectory) == 0) {
      PrintRow(out, level, entry.last_write_time, Utf8(FormatBytes(entry.size)),
               note);
      continue;
    }
    TreeSummary summary;
    std::unique_ptr<Folder> folder;
    // The tree is summarised only when the folder opens.
    if (held->OpenFolder(entry.name, &folder) == kErrorSuccess) {
      SummariseTree(*folder, &summary);
    }
    // One file gives "1 file, " followed by FormatBytes's text; any other count uses "files".
    std::string size = std::to_string(summary.files) +
                       (summary.files == 1 ? " file, " : " files, ") +
                       Utf8(FormatBytes(summary.bytes));
    std::string folder_note = level == 1 ? "the current copy" : "";
    // On level 1 the count of links follows "the current copy" after "; ".
    if (summary.links > 0) {
      folder_note += (folder_note.empty() ? "" : "; ") +
                     std::to_string(summary.links) +
                     " symbolic link(s) on the drive left alone";
    }
    // A folder's time is that of the newest file in it.
    PrintRow(out, level,
             summary.files > 0 ? summary.newest : entry.last_write_time, size,
             folder_note);
  }
  if (!any) out << "  no copy on the drive.\n";
  return any;
}

}  // namespace

bool ParseVersionsArguments(const std::vector<std::wstring>& arguments,
                            VersionsRequest* request, std::wstring* error) {
  *request = VersionsRequest{};
  // request is reset first, so a failure leaves no path in it; anything but one non-empty word
  // that does not start with "--" is refused.
  if (arguments.size() != 1 || arguments[0].empty() ||
      arguments[0].starts_with(L"--")) {
    *error =
        L"versions takes one file or folder of this computer, for example "
        L"korback versions ~/Documents/notes.txt";
    return false;
  }
  request->path = arguments[0];
  return true;
}

bool FindCopiesOfArgument(KorbackHost& host, std::wstring_view argument,
                          std::wstring* path,
                          std::vector<BackupPlace>* places) {
  const std::optional<std::wstring> windows = PathArgument(host, argument);
  // No value means the argument has no Windows path the backup can name.
  if (!windows) {
    host.err << "korback: " << Utf8(argument)
             << " is no path that the backup can name.\n";
    return false;
  }
  *path = *windows;
  // places receives one entry for each place of the backup set that backs the path up.
  const Win32Error error =
      FindBackupPlaces(PlaceQuery{host.files, host.data_folder,
                                  host.device_scan, host.computer_name},
                       *path, places);
  if (error != kErrorSuccess) {
    host.err << "korback: the backup set (KorBackConfig.txt) cannot be read: "
                "error "
             << error << ".\n";
    return false;
  }
  if (places->empty()) {
    host.err << "korback: " << DisplayPath(host, *path)
             << " is not in the backup set: no line of KorBackConfig.txt "
                "backs it up.\n";
    return false;
  }
  return true;
}

int RunVersions(const VersionsRequest& request, KorbackHost& host) {
  std::wstring path;
  std::vector<BackupPlace> places;
  // The failure is already on host.err, and no heading is printed.
  if (!FindCopiesOfArgument(host, request.path, &path, &places)) return 1;
  host.out << "Copies of " << DisplayPath(host, path) << "\n";
  bool any = false;
  // Every place is listed even after one has shown copies; the result is 0 if any did.
  for (const BackupPlace& place : places) {
    if (ListPlace(host, place)) any = true;
  }
  return any ? 0 : 1;
}

}  // namespace korvex
