#include "backup_service/backup_set.h"

#include <cstdint>

#include "backup_service/settings_text.h"
#include "fileops/path_text.h"
#include "platform/text.h"

namespace korvex {

namespace {

bool IsByteOrderMark(wchar_t c) {
  // Only UTF-16 code units: a character beyond the BMP never is one.
  return static_cast<uint32_t>(c) <= 0xFFFF && (c & 0xFEFE) == 0xFEFE;
}

bool IsBlankOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view CutTrailingBackslashes(std::wstring_view text) {
  while (!text.empty() && text.back() == L'\\') text.remove_suffix(1);
  return text;
}

// A destination that begins with a serial number: anything longer than
// one character that is not "X:...". A UNC path reads as one too: its drive
// text "\\server" names no attached drive, so a share is never a
// destination.
bool StartsWithSerial(std::wstring_view destination) {
  return destination.size() > 1 && !IsDriveForm(destination);
}

// The position just past the LF that ends the line at `line`, or npos when
// the line has no end.
size_t LineAfter(std::wstring_view text, size_t line) {
  size_t end = text.find(L'\n', line);
  if (end == std::wstring_view::npos) return end;
  while (end < text.size() && text[end] == L'\n') ++end;
  return end;
}

void ReadSkipLines(std::wstring_view text, size_t* cursor,
                   std::wstring_view destination, BackupRoot* root) {
  const std::wstring share = DestinationShare(destination);
  bool stop_consuming = false;
  size_t line = LineAfter(text, *cursor);
  while (line != std::wstring_view::npos && line < text.size()) {
    size_t end = text.find(L'\n', line);
    if (end == std::wstring_view::npos || end == line) break;
    std::wstring_view columns = text.substr(line, end - line);
    if (!columns.starts_with(root->source)) break;
    size_t first_tab = columns.find(L'\t');
    if (first_tab == std::wstring_view::npos) break;
    size_t second_tab = columns.find(L'\t', first_tab + 1);
    if (second_tab == std::wstring_view::npos) break;

    std::wstring_view path = columns.substr(0, first_tab);
    std::wstring_view line_destination =
        columns.substr(first_tab + 1, second_tab - first_tab - 1);
    int64_t flags = LeadingInteger(columns.substr(second_tab + 1));
    if ((flags & 1) == 0) stop_consuming = true;
    if (EqualsIgnoringCase(DestinationShare(line_destination), share)) {
      root->skip_list.emplace_back(path);
    }
    if (!stop_consuming) *cursor = line;
    line = LineAfter(text, line);
  }
}

}  // namespace

std::wstring NormaliseBackupSet(std::wstring_view text) {
  // The text and a zero after it, as the file's buffer holds it.
  std::wstring buffer(text);
  buffer.push_back(L'\0');
  const size_t n = buffer.size();

  for (wchar_t& c : buffer) {
    if (IsByteOrderMark(c)) c = L'\0';
    if (c == L'\0' || c == L'\r') c = L'\n';
  }
  // Leading white space of every line but the first.
  for (size_t i = 1; i < n; ++i) {
    if (IsBlankOrTab(buffer[i]) && buffer[i - 1] == L'\n') buffer[i] = L'\n';
  }
  // Trailing white space of every line.
  for (size_t i = n - 1; i-- > 0;) {
    if (IsBlankOrTab(buffer[i]) && buffer[i + 1] == L'\n') buffer[i] = L'\n';
  }
  // Blanks around a TAB.
  for (size_t i = 1; i < n; ++i) {
    if (buffer[i] == L' ' && buffer[i - 1] == L'\t') buffer[i] = L'\t';
  }
  for (size_t i = n - 1; i-- > 0;) {
    if (buffer[i] == L' ' && buffer[i + 1] == L'\t') buffer[i] = L'\t';
  }

  std::wstring normalised;
  normalised.reserve(n);
  for (wchar_t c : buffer) {
    bool repeats = !normalised.empty() && normalised.back() == c &&
                   (c == L'\n' || c == L'\t');
    if (!repeats) normalised.push_back(c);
  }
  return normalised;
}

std::wstring DestinationShare(std::wstring_view destination) {
  // "\\server\share" names its share as well as "\\server\share\dir".
  std::wstring root;
  if (!UncShareRoot(std::wstring(destination) + L"\\", &root)) return L"";
  return root;
}

BackupSetCode ReadBackupSetEntry(std::wstring_view text, size_t* cursor,
                                 const SerialDriveResolver& resolve_serial,
                                 BackupSetEntry* entry, BackupRoot* root) {
  if (*cursor >= text.size()) return BackupSetCode::kNoEntry;
  std::wstring_view rest = text.substr(*cursor);
  size_t end = rest.find(L'\n');
  size_t tab = rest.find(L'\t');
  if (end == std::wstring_view::npos || tab == std::wstring_view::npos ||
      tab > end) {
    return BackupSetCode::kNoEntry;
  }

  std::wstring source(CutTrailingBackslashes(rest.substr(0, tab)));
  if (!IsValidPath(source)) return BackupSetCode::kInvalidSource;
  entry->source = source;

  // The destination is the second column; a third column, which a
  // following line read as an entry carries, is not part of it.
  std::wstring_view second = rest.substr(tab + 1, end - tab - 1);
  second = second.substr(0, second.find(L'\t'));
  std::wstring destination(CutTrailingBackslashes(second));

  if (StartsWithSerial(destination)) {
    std::wstring drive = resolve_serial ? resolve_serial(destination) : L"";
    if (!IsDriveForm(drive)) {
      entry->destination = drive.empty() ? destination : drive;
      return BackupSetCode::kDriveNotFound;
    }
    // The letter takes the place of the text before the first backslash.
    // A destination that is only a serial number keeps all of it: "F:SER1",
    // a path relative to the drive, which the backup refuses as no folder
    // of a backup root.
    size_t backslash = destination.find(L'\\');
    std::wstring rest_of_path = backslash == std::wstring::npos
                                    ? destination
                                    : destination.substr(backslash);
    destination = drive.substr(0, 2) + rest_of_path;
  }
  if (!IsValidPath(destination)) return BackupSetCode::kInvalidDestination;

  entry->destination = destination;
  root->source = source;
  root->skip_list.clear();
  ReadSkipLines(text, cursor, destination, root);
  return BackupSetCode::kSuccess;
}

}  // namespace korvex
