// The command line of korback, the client of the backup service, and the
// command text each use of it sends.
//
//   korback command TEXT                 the raw command text
//   korback backup [--wait] [--timeout SECONDS]
//   korback cancel
//   korback settings [--clean-all] DEST  "settings force_change DEST", or
//                                        with --clean-all "settings
//                                        clean_all DEST"
//   korback clean DEST                   "clean DEST"
//   korback reschedule
//   korback status
//   korback watch [--timeout SECONDS]   follows the next run, sends nothing
//   korback versions PATH                the copies of a file or folder
//   korback restore PATH [--level N] [--to DIR] [--force]
//   korback log [--all]                  the last run's result log
//   korback set [add SOURCE DEST | remove N]      the backup set
//   korback schedule [daily HH:MM | DAYS HH:MM | off]
//   korback keep [N [DRIVE]]             history levels kept per drive
//   korback --help
#ifndef KORVEX_TOOLS_KORBACK_OPTIONS_H_
#define KORVEX_TOOLS_KORBACK_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/korback_log.h"
#include "tools/korback_restore.h"
#include "tools/korback_versions.h"

namespace korvex {

enum class KorbackVerb {
  kHelp,
  kCommand,
  kBackup,
  kCancel,
  kSettings,
  kClean,
  kReschedule,
  kStatus,
  kWatch,
  kVersions,
  kRestore,
  kLog,
  // The settings files; each reads its own arguments.
  kSet,
  kSchedule,
  kKeep,
};

struct KorbackOptions {
  KorbackVerb verb = KorbackVerb::kHelp;
  // The command text to send (every verb but help and status).
  std::wstring command_text;
  // backup: follow the run this request starts until it ends.
  bool wait = false;
  // backup --wait: give up after this many seconds; 0 waits as long as the
  // run takes.
  uint32_t timeout_seconds = 0;
  // The requests of the verbs that read the drive and the logs.
  VersionsRequest versions;
  RestoreRequest restore;
  LogRequest log;
  // set, schedule, keep: the words after the command.
  std::vector<std::wstring> arguments;
};

// The usage text of --help.
extern const std::string_view kKorbackUsage;

// Reads the arguments (without the program name). False, with the reason
// in *error, for a command line that asks for nothing sensible.
bool ParseKorbackArguments(const std::vector<std::wstring>& arguments,
                           KorbackOptions* options, std::wstring* error);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_OPTIONS_H_
