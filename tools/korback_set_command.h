// korback set: the backup set ("KorBackConfig.txt") for people.
//
//   korback set                     every line with its state
//   korback set add SOURCE DEST     adds a line in the service's layout
//   korback set remove N            removes line N (and the lines it owns)
//
// and, for "korback backup --wait", the lines that a run skips.
#ifndef KORVEX_TOOLS_KORBACK_SET_COMMAND_H_
#define KORVEX_TOOLS_KORBACK_SET_COMMAND_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tools/backup_set_context.h"
#include "tools/korback_client.h"

namespace korvex {

// The context of the backup set's checks for korback's host.
BackupSetContext BackupSetContextOf(KorbackHost& host);

// Runs "set" with the arguments after the word; the exit code. Refused
// input changes nothing and exits kKorbackUsageError.
int RunSetCommand(const std::vector<std::wstring>& arguments,
                  KorbackHost& host);

// The lines of the backup set that a run will skip, as found before it.
struct SkippedLines {
  // How many lines the run reads as entries.
  size_t entries = 0;
  // One text per skipped line: its number, what it names and why.
  std::vector<std::wstring> lines;
};
SkippedLines FindSkippedLines(KorbackHost& host);

// Prints the skipped lines after a run's outcome. Returns `code`, or
// kKorbackBackupFailed when the run had lines and skipped every one.
int ReportSkippedLines(const SkippedLines& skipped, std::ostream& out,
                       int code);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_SET_COMMAND_H_
