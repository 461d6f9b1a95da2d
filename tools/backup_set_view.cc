/*
 * Splits the normalised backup set into its non-empty lines, then walks it with the service's
 * entry reader, making one item per step that records its first line, how many lines it took and
 * its two columns. LinesWithoutItem uses those line numbers to drop one item.
 */
#include "tools/backup_set_view.h"

#include <map>

#include "backup_service/settings_text.h"

namespace korvex {

BackupSetView ReadBackupSetView(std::wstring_view text,
                                const SerialDriveResolver& resolve_serial) {
  BackupSetView view;
  const std::wstring normalised = NormaliseBackupSet(text);
  // Where each non-empty line starts, and its number.
  std::map<size_t, size_t> line_at;
  for (size_t start = 0; start < normalised.size();) {
    size_t end = normalised.find(L'\n', start);
    if (end == std::wstring::npos) end = normalised.size();
    // Empty spans get no number, so line indices count only lines with text.
    if (end > start) {
      line_at[start] = view.lines.size();
      view.lines.push_back(normalised.substr(start, end - start));
    }
    start = end + 1;
  }

  size_t cursor = 0;
  do {
    const size_t start = cursor;
    BackupSetItem item;
    item.code = ReadBackupSetEntry(normalised, &cursor, resolve_serial,
                                   &item.entry, &item.root);
    // Only a text that starts with a line end has an empty line to read.
    const auto first = line_at.find(start);
    // A continue in a do-while still runs NextLine, so the cursor moves on.
    if (first == line_at.end()) continue;
    item.line = first->second;
    const auto last = line_at.find(cursor);
    item.line_count =
        last == line_at.end() ? 1 : last->second - first->second + 1;
    const std::wstring& line = view.lines[item.line];
    const size_t tab = line.find(L'\t');
    item.source_column = line.substr(0, tab);
    if (tab != std::wstring::npos) {
      const size_t next = line.find(L'\t', tab + 1);
      item.destination_column = line.substr(
          tab + 1, next == std::wstring::npos ? next : next - tab - 1);
    }
    view.items.push_back(std::move(item));
  } while (NextLine(normalised, &cursor));
  return view;
}

std::vector<std::wstring> LinesWithoutItem(const BackupSetView& view,
                                           size_t index) {
  std::vector<std::wstring> lines;
  // at() throws std::out_of_range for an index past the items.
  const BackupSetItem& item = view.items.at(index);
  for (size_t i = 0; i < view.lines.size(); ++i) {
    if (i < item.line || i >= item.line + item.line_count) {
      lines.push_back(view.lines[i]);
    }
  }
  return lines;
}

}  // namespace korvex
