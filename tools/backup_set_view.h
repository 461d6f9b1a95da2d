// The backup set ("KorBackConfig.txt") as a backup run reads it, item by
// item, for the client that shows and edits it: which lines the run reads
// as entries, which following lines each entry takes along, and how each
// entry reads.
//
// An item is what the run reads at one step: an entry line and the
// following lines it consumes (its skip lines while their flags are odd).
// Lines are those of the normalised text (backup_set.h), which drops only
// what the reader ignores (blank lines, white space next to line ends and
// TABs), so writing them back keeps every entry's meaning.
#ifndef KORVEX_TOOLS_BACKUP_SET_VIEW_H_
#define KORVEX_TOOLS_BACKUP_SET_VIEW_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/backup_set.h"

namespace korvex {

struct BackupSetItem {
  // Its entry line in BackupSetView::lines, and how many lines it covers
  // (the entry line and the lines it consumed).
  size_t line = 0;
  size_t line_count = 1;
  BackupSetCode code = BackupSetCode::kNoEntry;
  // As the reader left them: the source, and the destination with its
  // drive resolved (kSuccess) or the unresolved drive text
  // (kDriveNotFound).
  BackupSetEntry entry;
  // kSuccess: the source and the folders it leaves out.
  BackupRoot root;
  // The line's columns as written: before the first TAB, and from there
  // to the next TAB or the end (the whole line when it has no TAB).
  std::wstring source_column;
  std::wstring destination_column;
};

struct BackupSetView {
  std::vector<std::wstring> lines;
  std::vector<BackupSetItem> items;
};

// Reads decoded text as a backup run does, resolving serial numbers with
// `resolve_serial`.
BackupSetView ReadBackupSetView(std::wstring_view text,
                                const SerialDriveResolver& resolve_serial);

// The view's lines without those of item `index`.
std::vector<std::wstring> LinesWithoutItem(const BackupSetView& view,
                                           size_t index);

}  // namespace korvex

#endif  // KORVEX_TOOLS_BACKUP_SET_VIEW_H_
