/*
 * Carries out korback keep: it reads histMax.txt and either prints the maxima the file holds or
 * sets a new maximum. The new maximum applies to one named drive, or to each drive the backup set
 * currently writes to. The level count is checked first, then the drive is turned into its letter,
 * and any failed check returns before the file is touched. WithHistoryMax then rewrites the lines
 * drive by drive, and a single Store writes them back.
 */
#include "tools/korback_keep_command.h"

#include <algorithm>
#include <optional>

#include "backup_service/backup_set_file.h"
#include "backup_service/history_max_file.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/backup_set_view.h"
#include "tools/korback_set_command.h"
#include "tools/settings_lines_file.h"

namespace korvex {
namespace {

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

// A line without a TAB gives an empty key, which matches no drive and is skipped when shown.
std::wstring KeyOf(std::wstring_view line) {
  const size_t tab = line.find(L'\t');
  return tab == std::wstring_view::npos ? L""
                                        : std::wstring(line.substr(0, tab));
}

bool IsLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Only one to three ASCII digits pass, so signs, spaces and "1000" fail before parsing. The value
// must then lie between kMinKeptLevels and kMaxKeptLevels, which refuses "0" and "101".
std::optional<int> Levels(std::wstring_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
  }
  const int levels = static_cast<int>(LeadingInteger(text));
  if (levels < kMinKeptLevels || levels > kMaxKeptLevels) return std::nullopt;
  return levels;
}

// The drive text ("E:") that "histMax.txt" keys a drive by.
std::optional<std::wstring> DriveOf(std::wstring_view written,
                                    const BackupSetContext& context,
                                    std::wstring* error) {
  // A bare letter, or a letter and colon, is upper-cased: "e" and "e:" both give "E:".
  if ((written.size() == 1 || (written.size() == 2 && written[1] == L':')) &&
      IsLetter(written[0])) {
    return std::wstring{ToUpperChar(written[0]), L':'};
  }
  // UUID= and LABEL= forms are looked up through the context's callback when it has one. The
  // answer must be a two-character drive form; otherwise the mounts-file message is given.
  if (written.starts_with(L"UUID=") || written.starts_with(L"LABEL=")) {
    std::optional<std::wstring> prefix;
    if (context.prefix_for_identity) {
      prefix = context.prefix_for_identity(written);
    }
    if (!prefix || prefix->size() != 2 || !IsDriveForm(*prefix)) {
      *error =
          L"no line of the mounts file ($KORVEX_ROOT/mounts) gives the "
          L"file system \"" +
          std::wstring(written) + L"\" a drive letter";
      return std::nullopt;
    }
    return std::wstring{ToUpperChar((*prefix)[0]), L':'};
  }
  // Any other text without a backslash, slash or colon is tried as the serial number of an
  // attached drive.
  wchar_t letter = 0;
  if (written.find_first_of(L"\\/:") == std::wstring_view::npos &&
      context.drives.DriveLetterForSerial(written, &letter)) {
    return std::wstring{letter, L':'};
  }
  *error = L"\"" + std::wstring(written) +
           L"\" is no drive: name it by its letter (E:), the serial number "
           L"of an attached Tapstone drive, UUID=... or LABEL=...";
  return std::nullopt;
}

// The drives that the backup set's lines back up to now, in file order.
std::vector<std::wstring> BackupSetDrives(KorbackHost& host,
                                          const BackupSetContext& context) {
  // An unreadable backup set gives no drive, and the caller refuses that.
  SettingsLinesFile file(host.files, host.data_folder, kBackupSetFileName,
                         SettingsLinesFile::Decoding::kHandWritten);
  std::vector<std::wstring> drives;
  if (!file.Load()) return drives;
  const BackupSetView view =
      ReadBackupSetView(file.content(), ScanningSerialResolver(context.drives));
  for (const BackupSetItem& item : view.items) {
    // Only lines whose destination drive resolved are counted.
    if (item.code != BackupSetCode::kSuccess) continue;
    // The first two characters of the resolved destination, such as "E:", form the key. Each key
    // is kept once, in first-seen order.
    const std::wstring drive = item.entry.destination.substr(0, 2);
    if (std::ranges::find(drives, drive) == drives.end()) {
      drives.push_back(drive);
    }
  }
  return drives;
}

// Any count of 1 or less reads as the backup only. A count of 2 names History\Level2 alone, and
// higher counts name the range.
std::wstring LevelsText(int levels) {
  if (levels <= 1) return L"1 level: the backup only, no older version";
  return std::to_wstring(levels) + L" levels: the backup and up to " +
         std::to_wstring(levels - 1) +
         (levels == 2 ? L" older version (History\\Level2)"
                      : L" older versions (History\\Level2 to History\\Level" +
                            std::to_wstring(levels) + L")");
}

// Each drive key is shown once, from its first line, which is the line the service reads; later
// lines with the same key are passed over.
int Show(KorbackHost& host, SettingsLinesFile& file) {
  const std::vector<std::wstring> lines = file.Lines();
  std::vector<std::wstring> shown;
  for (const std::wstring& line : lines) {
    const std::wstring key = KeyOf(line);
    if (key.empty() || std::ranges::find(shown, key) != shown.end()) continue;
    shown.push_back(key);
    host.out << "Drive " << Utf8(key) << " keeps "
             << Utf8(LevelsText(HistoryMaxValue(line.substr(key.size() + 1))))
             << "\n";
  }
  host.out << (shown.empty() ? "Every drive" : "Every other drive") << " keeps "
           << Utf8(LevelsText(kDefaultHistoryMax)) << " (the default).\n";
  return kKorbackSucceeded;
}

}  // namespace

// Keys are compared exactly, so "e:" and "E:x" count as other drives. Example: {F:\t2, E:\t9,
// E:\t4} with E: and 3 gives {F:\t2, E:\t3}.
std::vector<std::wstring> WithHistoryMax(std::vector<std::wstring> lines,
                                         std::wstring_view drive, int levels) {
  const std::wstring line =
      std::wstring(drive) + L'\t' + std::to_wstring(levels);
  bool placed = false;
  std::vector<std::wstring> result;
  for (std::wstring& existing : lines) {
    if (KeyOf(existing) != drive) {
      result.push_back(std::move(existing));
    } else if (!placed) {
      result.push_back(line);
      placed = true;
    }
  }
  if (!placed) result.push_back(line);
  return result;
}

int RunKeepCommand(const std::vector<std::wstring>& arguments,
                   KorbackHost& host) {
  SettingsLinesFile file(host.files, host.data_folder, kHistoryMaxFileName,
                         SettingsLinesFile::Decoding::kSettings);
  // A load failure ends the command before any argument is looked at, even when only the listing
  // was asked for.
  if (!file.Load()) {
    host.err << "korback: cannot read " << Utf8(file.path()) << " (error "
             << file.last_error() << ").\n";
    return kKorbackSettingsUnwritable;
  }
  if (arguments.empty()) return Show(host, file);

  // Every refusal returns the usage error before Store runs, so the file keeps its content.
  auto refuse = [&](std::wstring_view why) {
    host.err << "korback: " << Utf8(why) << ". Nothing was changed.\n";
    return kKorbackUsageError;
  };
  if (arguments.size() > 2) {
    return refuse(
        L"keep takes the number of levels and at most one drive, "
        L"such as: korback keep 3 E:");
  }
  const std::optional<int> levels = Levels(arguments[0]);
  if (!levels) {
    return refuse(L"\"" + arguments[0] + L"\" is no number of levels: write " +
                  std::to_wstring(kMinKeptLevels) + L" to " +
                  std::to_wstring(kMaxKeptLevels) +
                  L" (1 keeps the backup only, 3 the backup and two older "
                  L"versions)");
  }
  const BackupSetContext context = BackupSetContextOf(host);
  std::vector<std::wstring> drives;
  if (arguments.size() == 2) {
    std::wstring error;
    std::optional<std::wstring> drive = DriveOf(arguments[1], context, &error);
    if (!drive) return refuse(error);
    drives.push_back(*drive);
  } else {
    drives = BackupSetDrives(host, context);
    if (drives.empty()) {
      return refuse(
          L"the backup set backs up to no drive that is attached "
          L"now: name the drive, such as: korback keep " +
          arguments[0] + L" E:");
    }
  }

  // All the drives are applied to one list of lines, which a single Store call then writes.
  std::vector<std::wstring> lines = file.Lines();
  for (const std::wstring& drive : drives) {
    lines = WithHistoryMax(std::move(lines), drive, *levels);
  }
  if (!file.Store(std::move(lines))) {
    host.err << "korback: cannot write " << Utf8(file.path()) << " (error "
             << file.last_error() << "); it is as it was.\n";
    return kKorbackSettingsUnwritable;
  }
  for (const std::wstring& drive : drives) {
    host.out << "Drive " << Utf8(drive) << " keeps "
             << Utf8(LevelsText(*levels)) << ".\n";
  }
  // drives.front() exists here: a named drive gives one entry, and an empty list was refused
  // above.
  host.out << "Levels above " << *levels
           << " that a drive holds already stay until korback settings DEST "
              "trims them (DEST such as '"
           << Utf8(drives.front()) << "\\Korvex backup\\"
           << Utf8(host.computer_name) << "').\n";
  return kKorbackSucceeded;
}

}  // namespace korvex
