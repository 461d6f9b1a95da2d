// Whether each line of the backup set will back up, as a person reads it:
// ok, backed up with a problem, or skipped, with the reason in the terms
// of what was written and, where one can be given, the line to write
// instead. Lines written the Linux way (a /home path, forward slashes,
// blanks instead of a TAB) are read by the service as the manager
// application's files are, so they are skipped; this says why.
#ifndef KORVEX_TOOLS_BACKUP_SET_CHECK_H_
#define KORVEX_TOOLS_BACKUP_SET_CHECK_H_

#include <string>

#include "tools/backup_set_context.h"
#include "tools/backup_set_view.h"

namespace korvex {

enum class LineVerdict {
  kOk,
  // Backed up, but not as meant (no history levels).
  kProblem,
  // Not backed up at all.
  kSkipped,
};

struct LineState {
  LineVerdict verdict = LineVerdict::kOk;
  // What the service does with the line, or why it does not back it up.
  std::wstring reason;
  // What to write instead (a source, a destination or a whole line); empty
  // when the line needs no change or the fix is not a text.
  std::wstring instead;
};

LineState CheckBackupSetItem(const BackupSetItem& item,
                             const BackupSetContext& context);

}  // namespace korvex

#endif  // KORVEX_TOOLS_BACKUP_SET_CHECK_H_
