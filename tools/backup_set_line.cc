/*
 * Turns a source and a destination as a person gives them into a line of the backup set, or into
 * an error that says what to write instead. They may be Linux paths, drive paths, shares, UUID= or
 * LABEL= identities or drive serial numbers. ParseSource normalises and looks up the source, and
 * ParseTarget resolves the destination to a drive letter and at most two folders.
 * BuildBackupSetLine joins them through LayoutDestination, then reads the finished line back with
 * the service's own reader and keeps it only when that reading matches.
 */
#include "tools/backup_set_line.h"

#include <vector>

#include "backup_service/backup_set_file.h"
#include "backup_service/destination_path.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/backup_set_view.h"

namespace korvex {
namespace {

constexpr std::wstring_view kMountsFile =
    L"the mounts file ($KORVEX_ROOT/mounts)";

std::wstring Quoted(std::wstring_view text) {
  return L"\"" + std::wstring(text) + L"\"";
}

// ASCII letters only, so a non-ASCII character before the colon counts as no drive letter.
bool IsLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A TAB or a line break ends a column or a line of the backup set; a zero
// ends the text.
bool BreaksALine(std::wstring_view text) {
  for (wchar_t c : text) {
    if (c == L'\t' || c == L'\r' || c == L'\n' || c == L'\0') return true;
  }
  return false;
}

// The names between separators ('\' or '/'), empty ones left out.
std::vector<std::wstring> Components(std::wstring_view text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  // The loop runs once past the last separator so the final name is kept. Doubled, leading or
  // trailing separators add nothing: "\a//b\" gives {"a","b"}, and an empty text gives none.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool HasDotComponent(const std::vector<std::wstring>& parts) {
  for (const std::wstring& part : parts) {
    if (part == L"." || part == L"..") return true;
  }
  return false;
}

bool Fail(std::wstring* error, std::wstring text) {
  *error = std::move(text);
  return false;
}

// What a column of the backup set cannot hold: a TAB or line break, or
// blanks at its ends, which the reader drops.
bool CheckColumn(std::wstring_view what, std::wstring_view written,
                 std::wstring* error) {
  // Empty is tested first, so front() and back() below only see a non-empty view.
  if (written.empty()) {
    return Fail(error, L"the " + std::wstring(what) + L" is empty");
  }
  if (BreaksALine(written)) {
    return Fail(error, L"the " + std::wstring(what) +
                           L" holds a TAB or a line break, which a line of "
                           L"the backup set cannot hold");
  }
  if (written.front() == L' ' || written.back() == L' ') {
    return Fail(error, L"the " + std::wstring(what) + L" " + Quoted(written) +
                           L" starts or ends with a blank, which the backup "
                           L"set loses: write it without");
  }
  return true;
}

// "X:" or "X:\..." with a letter; "X:name" is relative to the drive.
bool DrivePath(std::wstring_view what, std::wstring_view written,
               std::wstring* error) {
  // Both callers pass non-empty text. "X:" alone passes, and "X:name" fails with the advice
  // "X:\name".
  if (!IsLetter(written[0])) {
    return Fail(error, L"the " + std::wstring(what) + L" " + Quoted(written) +
                           L" does not start with a drive letter");
  }
  if (written.size() > 2 && !IsSeparator(written[2])) {
    return Fail(error, L"the " + std::wstring(what) + L" " + Quoted(written) +
                           L" is relative to its drive: write " +
                           Quoted(std::wstring(written.substr(0, 2)) + L"\\" +
                                  std::wstring(written.substr(2))));
  }
  return true;
}

// Accepts a Linux path the namespace maps, or a drive path, and refuses shares and relative paths.
// On success *source is in normal form: upper-case letter, colon and names joined by single
// backslashes, so "z:/home//ann/" becomes "Z:\home\ann". The source must exist, be a folder and
// not be a symbolic link; any other lookup error fails too.
bool ParseSource(std::wstring_view written, const BackupSetContext& context,
                 std::wstring* source, std::wstring* error) {
  if (!CheckColumn(L"source", written, error)) return false;
  std::wstring windows;
  std::wstring shown = Quoted(written);
  if (written[0] == L'/') {
    // Dots are refused before mapping, so the error shows only the path as written.
    if (HasDotComponent(Components(written))) {
      return Fail(error, L"the source " + shown +
                             L" holds \".\" or \"..\": write the folder's own "
                             L"path, such as /home/ann/Documents");
    }
    std::optional<std::wstring> mapped = WindowsFormOf(written, context);
    if (!mapped) {
      return Fail(error, L"no drive of the namespace holds the source " +
                             shown +
                             L": map a letter to a folder above it in " +
                             std::wstring(kMountsFile));
    }
    windows = *mapped;
    // Later errors show both forms, as "/home/ann" (Z:\home\ann).
    shown += L" (" + windows + L")";
  } else if (IsUncForm(written)) {
    return Fail(error,
                L"the source " + shown +
                    L" is a share: the backup keeps each source below its "
                    L"drive letter, so map a letter to the share's folder in " +
                    std::wstring(kMountsFile) + L" and name the source by it");
  } else if (IsDriveForm(written)) {
    if (!DrivePath(L"source", written, error)) return false;
    windows = written;
  } else {
    return Fail(error,
                L"the source " + shown +
                    L" is not a full path: give the whole path, such "
                    L"as /home/ann/Documents or Z:\\home\\ann\\Documents");
  }

  // The names after "X:" are checked again, since a mapped or drive path can still hold "." or
  // "..".
  const std::vector<std::wstring> parts = Components(windows.substr(2));
  if (HasDotComponent(parts)) {
    return Fail(error, L"the source " + shown +
                           L" holds \".\" or \"..\": write the folder's own "
                           L"path");
  }
  *source = {ToUpperChar(windows[0]), L':'};
  for (const std::wstring& part : parts) *source += L"\\" + part;
  if (!IsValidPath(*source)) {
    return Fail(error, L"the source " + shown +
                           L" is too long for the backup set (260 characters "
                           L"or more) or holds one of : ? \" < > |");
  }

  FindData info;
  const std::wstring lookup = parts.empty() ? *source + L"\\" : *source;
  const Win32Error found = context.files.GetFileInfo(lookup, &info);
  if (found == kErrorFileNotFound || found == kErrorPathNotFound) {
    return Fail(error, L"the source folder " + shown + L" does not exist");
  }
  if (found != kErrorSuccess) {
    return Fail(error, L"the source " + shown +
                           L" cannot be looked up (error " +
                           std::to_wstring(found) + L")");
  }
  if (info.attributes & kFileAttributeReparsePoint) {
    return Fail(error, L"the source " + shown +
                           L" is a symbolic link, which the backup never "
                           L"follows: name the folder it leads to");
  }
  if ((info.attributes & kFileAttributeDirectory) == 0) {
    return Fail(error, L"the source " + shown +
                           L" is a file: the backup set names folders, so "
                           L"name the folder that holds it");
  }
  return true;
}

// A destination as its drive (serial number or "E:"), the drive's letter
// and the folders written after it.
struct Target {
  // The drive as it will be written: the upper-case "E:" for letter forms, or the serial number as
  // given.
  std::wstring drive;
  // The letter the drive resolves to; it builds the resolved path and the drive-presence check.
  wchar_t letter = 0;
  std::vector<std::wstring> folders;
};

// Resolves the destination in order: a mounts-file identity, a Linux path, a share (refused), a
// bare letter, a drive path, and otherwise a serial number up to the first separator. Dots, the
// folder count, the computer name and the drive's presence are then checked for every form.
bool ParseTarget(std::wstring_view written, const BackupSetContext& context,
                 Target* target, std::wstring* error) {
  if (!CheckColumn(L"destination", written, error)) return false;
  const std::wstring shown = Quoted(written);
  std::wstring windows;
  if (written.starts_with(L"UUID=") || written.starts_with(L"LABEL=")) {
    std::optional<std::wstring> prefix;
    // An unset lookup counts the same as no line naming the identity.
    if (context.prefix_for_identity) {
      prefix = context.prefix_for_identity(written);
    }
    if (!prefix) {
      return Fail(error, L"no line of " + std::wstring(kMountsFile) +
                             L" names the file system " + shown +
                             L": add one such as \"F:<TAB>" +
                             std::wstring(written) +
                             L"<TAB>removable\", then name it again");
    }
    // The prefix must be exactly a letter and a colon, with no folders after it.
    if (prefix->size() != 2 || !IsDriveForm(*prefix) ||
        !IsLetter((*prefix)[0])) {
      return Fail(error, L"the mounts file maps " + shown + L" to " +
                             Quoted(*prefix) +
                             L", which is not a drive letter: give it one, "
                             L"such as F:");
    }
    windows = *prefix;
  } else if (written[0] == L'/') {
    std::optional<std::wstring> mapped = WindowsFormOf(written, context);
    if (!mapped || !IsDriveForm(*mapped)) {
      return Fail(error, L"no drive letter of the namespace holds " + shown +
                             L": map one to the drive's folder in " +
                             std::wstring(kMountsFile));
    }
    // Checked here as well as further down, so that a deep mapping gets the advice to map the
    // drive's own folder.
    if (Components(mapped->substr(2)).size() > 2) {
      return Fail(error,
                  L"the destination " + shown + L" is " + Quoted(*mapped) +
                      L", deeper than a backup folder and a computer folder "
                      L"below its drive: map a letter to the drive's own "
                      L"folder in " +
                      std::wstring(kMountsFile) +
                      L" (\"F:<TAB>/media/ann/disk<TAB>removable\") and name "
                      L"F:");
    }
    windows = *mapped;
  } else if (IsUncForm(written)) {
    return Fail(error, L"the destination " + shown +
                           L" is a share, and the service backs up to drives "
                           L"only: mount the share, map a letter to its "
                           L"folder in " +
                           std::wstring(kMountsFile) +
                           L" and name that letter");
  } else if (written.size() == 1 && IsLetter(written[0])) {
    windows = std::wstring(written) + L":";
  } else if (IsDriveForm(written)) {
    windows = written;
  }

  if (!windows.empty()) {
    if (!DrivePath(L"destination", windows, error)) return false;
    target->letter = ToUpperChar(windows[0]);
    target->drive = {target->letter, L':'};
    target->folders = Components(windows.substr(2));
  } else {
    // "SER1\Backups\PC1" gives drive "SER1" and folders {"Backups","PC1"}. The letter comes from
    // the attached drive with that serial.
    size_t end = 0;
    while (end < written.size() && !IsSeparator(written[end])) ++end;
    target->drive = written.substr(0, end);
    target->folders = Components(written.substr(end));
    if (!context.drives.DriveLetterForSerial(target->drive, &target->letter)) {
      return Fail(error,
                  L"no attached drive with an NTFS volume has the "
                  L"serial number " +
                      Quoted(target->drive) +
                      L": attach the drive, or name its letter (E:) or "
                      L"a path");
    }
  }

  if (HasDotComponent(target->folders)) {
    return Fail(error, L"the destination " + shown +
                           L" holds \".\" or \"..\": name the folders "
                           L"themselves");
  }
  if (target->folders.size() > 2) {
    return Fail(error, L"the destination " + shown +
                           L" names more than a backup folder and a computer "
                           L"folder: write at most DRIVE\\BACKUP "
                           L"FOLDER\\COMPUTER FOLDER, such as " +
                           Quoted(target->drive + L"\\Korvex backup\\" +
                                  context.computer_name));
  }
  // With fewer than two folders, the computer name supplies the computer folder, so it cannot be
  // empty.
  if (target->folders.size() < 2 && context.computer_name.empty()) {
    return Fail(error,
                L"this computer has no name to name its folder: give "
                L"the computer folder, as in E:\\Korvex backup\\PC1");
  }
  const std::wstring root = {target->letter, L':', L'\\'};
  const DriveType type = context.files.GetDriveType(root);
  if (type == DriveType::kNoRootDir || type == DriveType::kUnknown) {
    return Fail(error, L"the drive " + root.substr(0, 2) +
                           L" is not there now: attach or mount it, then "
                           L"add the line");
  }
  return true;
}

}  // namespace

// Root "E:\Backups\PC1" and source "Z:\home\ann" give "E:\Backups\PC1\Z\home\ann": the colon is
// dropped and the rest follows, so a bare "Z:" gives a final "\Z".
std::wstring LayoutDestination(std::wstring_view backup_root,
                               std::wstring_view source) {
  std::wstring destination(backup_root);
  destination += L'\\';
  destination += source.substr(0, 1);
  destination += source.substr(std::min<size_t>(2, source.size()));
  return destination;
}

// A Linux path loses trailing slashes (a lone "/" stays) and is mapped through the namespace. A
// drive path with forward slashes has them swapped. Anything else, including a drive path already
// using backslashes, yields nullopt.
std::optional<std::wstring> WindowsFormOf(std::wstring_view written,
                                          const BackupSetContext& context) {
  if (!written.empty() && written[0] == L'/') {
    std::wstring linux_path(written);
    while (linux_path.size() > 1 && linux_path.back() == L'/') {
      linux_path.pop_back();
    }
    if (!context.windows_path_for) return std::nullopt;
    return context.windows_path_for(linux_path);
  }
  if (IsDriveForm(written) && written.find(L'/') != std::wstring_view::npos) {
    std::wstring windows(written);
    for (wchar_t& c : windows) {
      if (c == L'/') c = L'\\';
    }
    return windows;
  }
  return std::nullopt;
}

bool BuildBackupSetLine(std::wstring_view source, std::wstring_view destination,
                        const BackupSetContext& context, BackupSetLine* line,
                        std::wstring* error) {
  std::wstring windows_source;
  if (!ParseSource(source, context, &windows_source, error)) return false;
  Target target;
  if (!ParseTarget(destination, context, &target, error)) return false;

  // Missing folders take the default backup folder and this computer's name, each beginning with a
  // backslash.
  const std::wstring folder = target.folders.size() > 0
                                  ? L"\\" + target.folders[0]
                                  : std::wstring(kDefaultBackupFolder);
  const std::wstring computer = target.folders.size() > 1
                                    ? L"\\" + target.folders[1]
                                    : L"\\" + context.computer_name;
  const std::wstring resolved_root =
      std::wstring{target.letter, L':'} + folder + computer;
  // A source at or below the resolved root is refused, since its copies would land inside it.
  if (IsSameOrBelow(windows_source, resolved_root)) {
    return Fail(error, L"the source " + Quoted(windows_source) +
                           L" lies inside the backup " + Quoted(resolved_root) +
                           L": name a folder outside it");
  }
  line->source = windows_source;
  // The written destination keeps the drive as given. With SER1 on E:, "SER1\Backups\PC1" gives
  // "SER1\Backups\PC1\Z\home\ann", while the resolved one is "E:\Backups\PC1\Z\home\ann".
  line->destination =
      LayoutDestination(target.drive + folder + computer, windows_source);
  line->resolved_destination = LayoutDestination(resolved_root, windows_source);
  if (!IsValidPath(line->resolved_destination)) {
    return Fail(error, L"the destination " +
                           Quoted(line->resolved_destination) +
                           L" would be too long (260 characters or more) or "
                           L"hold one of : ? \" < > |: choose a shorter "
                           L"backup folder, or back up a folder higher up");
  }

  // The service must read the line as meant: the same source, the same
  // folder on the same drive.
  const BackupSetView view = ReadBackupSetView(
      line->Text() + L"\n", ScanningSerialResolver(context.drives));
  // The reader must find exactly one item, coded success, with the normalised source and the
  // letter-based destination. A serial resolving to another letter, or text it parses otherwise,
  // fails here.
  if (view.items.size() != 1 || view.items[0].code != BackupSetCode::kSuccess ||
      view.items[0].entry.source != line->source ||
      view.items[0].entry.destination != line->resolved_destination) {
    return Fail(error, L"the service would not read the line " +
                           Quoted(line->Text()) + L" as meant");
  }
  return true;
}

}  // namespace korvex
