/*
 * Turns one line of the backup set, already read and coded by the service's reader, into a verdict
 * a person can act on. CheckBackupSetItem picks a helper by the item's code. Each helper tests the
 * written columns in a fixed order, so the first matching cause becomes the reason, and it puts
 * the corrected source, destination or layout into instead where the fix is text. Only Entry
 * consults the file system and drives through the context, separating a good line from one whose
 * source is missing or whose destination lies above its backup root.
 */
#include "tools/backup_set_check.h"

#include "backup_service/destination_path.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/backup_set_line.h"

namespace korvex {
namespace {

std::wstring Quoted(std::wstring_view text) {
  return L"\"" + std::wstring(text) + L"\"";
}

std::wstring WithBackslashes(std::wstring_view text) {
  std::wstring changed(text);
  for (wchar_t& c : changed) {
    if (c == L'/') c = L'\\';
  }
  return changed;
}

// Drops every trailing backslash, so reasons quote "Z:\home" for "Z:\home\\". A column of
// backslashes alone becomes empty, which the callers' empty checks allow for.
std::wstring CutTrailingBackslashes(std::wstring_view text) {
  while (!text.empty() && text.back() == L'\\') text.remove_suffix(1);
  return std::wstring(text);
}

LineState Skipped(std::wstring reason, std::wstring instead = L"") {
  return {LineVerdict::kSkipped, std::move(reason), std::move(instead)};
}

constexpr std::wstring_view kInvalidPath =
    L"is no valid path (260 characters or more, or one of / : ? \" < > | "
    L"after its drive)";

// A blank in the source column adds a hint that blanks stand where a TAB belongs; no replacement
// text is offered.
LineState NoEntry(const BackupSetItem& item) {
  std::wstring reason = L"no TAB between the source and the destination";
  if (item.source_column.find(L' ') != std::wstring::npos) {
    reason += L" (blanks do not separate them)";
  }
  return Skipped(reason +
                 L": put one TAB between them, or add the folder "
                 L"with korback set add SOURCE DEST");
}

// Causes are tried from the most specific to the generic text. The order matters: "/home/ann" is
// also not in drive form and would otherwise get the vaguer "not a full path" reason.
LineState InvalidSource(const BackupSetItem& item,
                        const BackupSetContext& context) {
  const std::wstring source = CutTrailingBackslashes(item.source_column);
  const std::wstring shown = Quoted(source);
  if (!source.empty() && source[0] == L'/') {
    // The advice is the Linux path's mapped Windows form, or empty when the namespace shows none.
    std::optional<std::wstring> windows = WindowsFormOf(source, context);
    return Skipped(L"the source " + shown +
                       L" is a Linux path; the service reads Windows paths",
                   windows ? *windows : L"");
  }
  if (!source.empty() && source[0] == L' ') {
    return Skipped(
        L"the first line starts with blanks, which make its "
        L"source no path",
        TrimLeadingBlanks(source));
  }
  // For example "Z:/home" gets the advice "Z:\home".
  if (IsDriveForm(source) && source.find(L'/') != std::wstring::npos) {
    return Skipped(L"the source " + shown +
                       L" has \"/\" between its folders, where the service "
                       L"needs \"\\\"",
                   WithBackslashes(source));
  }
  if (!IsDriveForm(source) && !IsUncForm(source)) {
    return Skipped(L"the source " + shown +
                   L" is not a full path, such as Z:\\home\\ann or C:\\Data");
  }
  return Skipped(L"the source " + shown + L" " + std::wstring(kInvalidPath));
}

LineState InvalidDestination(const BackupSetItem& item) {
  const std::wstring destination =
      CutTrailingBackslashes(item.destination_column);
  if (destination.find(L'/') != std::wstring::npos) {
    return Skipped(L"the destination " + Quoted(destination) +
                       L" has \"/\" between its folders, where the service "
                       L"needs \"\\\"",
                   WithBackslashes(destination));
  }
  return Skipped(L"the destination " + Quoted(destination) + L" " +
                 std::wstring(kInvalidPath));
}

// The reader found no drive for entry.destination, the drive part. A Linux path, a share and
// forward slashes, which turned all of "SER1/Korvex backup/PC1" into one serial number, are told
// apart before the plain missing-drive reason.
LineState DriveNotFound(const BackupSetItem& item,
                        const BackupSetContext& context) {
  const std::wstring destination =
      CutTrailingBackslashes(item.destination_column);
  const std::wstring& drive = item.entry.destination;
  if (!destination.empty() && destination[0] == L'/') {
    std::optional<std::wstring> windows = WindowsFormOf(destination, context);
    return Skipped(L"the destination " + Quoted(destination) +
                       L" is a Linux path, which the service takes for the "
                       L"serial number of a drive",
                   windows ? *windows : L"");
  }
  if (IsUncForm(destination)) {
    return Skipped(L"the destination " + Quoted(destination) +
                   L" is a share, and the service backs up to drives only: "
                   L"mount the share, map a letter to its folder in the "
                   L"mounts file ($KORVEX_ROOT/mounts) and name that letter");
  }
  if (drive.find(L'/') != std::wstring::npos) {
    return Skipped(
        L"the destination " + Quoted(destination) +
            L" has \"/\" between its folders, so the service takes " +
            Quoted(drive) + L" for the serial number of a drive",
        WithBackslashes(destination));
  }
  return Skipped(
      L"no attached drive with an NTFS volume has the serial "
      L"number " +
      Quoted(drive) + L" (attach the drive)");
}

// Rejects, in order, a destination with no backslash after its drive, a missing destination drive,
// and a missing source, a symbolic link or a file. It then flags a destination above its backup
// root as a problem. A source lookup error other than not-found gives no verdict of its own.
LineState Entry(const BackupSetItem& item, const BackupSetContext& context) {
  const std::wstring& source = item.entry.source;
  const std::wstring& destination = item.entry.destination;
  const std::wstring written = CutTrailingBackslashes(item.destination_column);
  DestinationPath parts(context.drives, context.computer_name);
  parts.Init(destination);
  // The drive part as written: a serial number stays one in the advice.
  const std::wstring written_drive = written.substr(0, written.find(L'\\', 2));

  // DestinationPath yields a drive longer than "E:" when no backslash follows the letter, as for
  // "E:Backups" or a bare serial read as "E:SER1". The advice lays the source out below the
  // default backup folder and this computer's folder.
  if (parts.Drive().size() > 2) {
    // A bare serial such as "SER1" stays the drive of the advice instead of its letter.
    const bool only_serial =
        written.find(L'\\') == std::wstring::npos && !IsDriveForm(written);
    const std::wstring drive = only_serial ? written : destination.substr(0, 2);
    return Skipped(
        (only_serial
             ? L"the destination is only the serial number " + Quoted(written) +
                   L", which the service reads as " + Quoted(destination)
             : L"the destination " + Quoted(destination) +
                   L" has no backslash after its drive") +
            L": a path relative to the drive, no folder of a backup",
        LayoutDestination(drive + std::wstring(kDefaultBackupFolder) + L"\\" +
                              context.computer_name,
                          source));
  }
  const std::wstring drive_root = parts.Drive() + L"\\";
  const DriveType type = context.files.GetDriveType(drive_root);
  if (type == DriveType::kNoRootDir || type == DriveType::kUnknown) {
    return Skipped(L"the destination drive " + parts.Drive() +
                   L" is not there (not attached or not mounted)");
  }

  FindData info;
  // A bare "Z:" is looked up as the root "Z:\".
  const std::wstring lookup = source.size() == 2 ? source + L"\\" : source;
  const Win32Error found = context.files.GetFileInfo(lookup, &info);
  if (found == kErrorFileNotFound || found == kErrorPathNotFound) {
    return Skipped(L"the source folder " + Quoted(source) + L" does not exist");
  }
  if (found == kErrorSuccess) {
    if (info.attributes & kFileAttributeReparsePoint) {
      return Skipped(L"the source " + Quoted(source) +
                     L" is a symbolic link, which the backup never follows: "
                     L"name the folder it leads to");
    }
    if ((info.attributes & kFileAttributeDirectory) == 0) {
      return Skipped(L"the source " + Quoted(source) +
                     L" is a file, not a folder");
    }
  }

  const std::wstring root = parts.RootPath();
  // A destination of just "E:" lies above its root. The advice keeps the drive as written, so
  // "SER1\Backups" becomes "SER1\Backups\PC1\Z\home\ann" with the test's names.
  if (!IsSameOrBelow(destination, root)) {
    return {
        LineVerdict::kProblem,
        L"the destination lies above its backup root " + Quoted(root) +
            L", where the service keeps no history: every changed file "
            L"fails (Internal Error 8211)",
        LayoutDestination(
            written_drive + parts.Folder() + parts.ComputerFolder(), source)};
  }
  std::wstring reason = L"backs up to " + destination;
  // A serial written as the drive is named beside the resolved path, as "(drive SER1)".
  if (!IsDriveForm(written_drive)) reason += L" (drive " + written_drive + L")";
  return {LineVerdict::kOk, reason, L""};
}

}  // namespace

LineState CheckBackupSetItem(const BackupSetItem& item,
                             const BackupSetContext& context) {
  // A code outside the listed cases reaches NoEntry, like kNoEntry.
  switch (item.code) {
    case BackupSetCode::kSuccess:
      return Entry(item, context);
    case BackupSetCode::kInvalidSource:
      return InvalidSource(item, context);
    case BackupSetCode::kInvalidDestination:
      return InvalidDestination(item);
    case BackupSetCode::kDriveNotFound:
      return DriveNotFound(item, context);
    case BackupSetCode::kNoEntry:
      break;
  }
  return NoEntry(item);
}

}  // namespace korvex
