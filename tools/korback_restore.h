// korback restore PATH [--level N] [--to DIR] [--force]: copies a file or
// folder back from the drive.
//
// The copy comes from level N (1, the current copy, by default) of the
// first line of the backup set that holds it on an attached drive. A
// folder is restored as of level N: each file in it from the highest level
// up to N that holds a copy of it, so that a file that changed less often
// comes back as its oldest copy up to there. A restore adds and replaces
// files; it deletes nothing in the target.
//
// Crash-safe: each file is copied under a temporary name beside its target,
// flushed, and renamed over the target, so the target is its old content or
// the whole copy. A target newer than what the drive holds of it (than the
// restored copy and, in place, than the current copy) is left alone unless
// --force is given: its changes are in no backup. A folder in a file's place
// is never replaced. A file restored in place gets the current time, so the
// next backup takes it as the current copy and moves the copy it replaces
// into the history; with --to it keeps the copy's time.
//
// The drive is read from the backup root's open folder, one component at a
// time, never through a link: a link found on the drive is left alone.
#ifndef KORVEX_TOOLS_KORBACK_RESTORE_H_
#define KORVEX_TOOLS_KORBACK_RESTORE_H_

#include <string>
#include <vector>

namespace korvex {

struct KorbackHost;

struct RestoreRequest {
  // As the command line gave it: a host or a Windows path.
  std::wstring path;
  int level = 1;
  // The folder to restore into; empty: the file's or folder's own place.
  std::wstring to;
  bool force = false;
};

// Reads the words after "restore". False, with the reason and what to
// write instead, for a command line that asks for nothing sensible.
bool ParseRestoreArguments(const std::vector<std::wstring>& arguments,
                           RestoreRequest* request, std::wstring* error);

// Restores; 0 when everything asked for is in place, 1 when something was
// left alone or failed, or nothing could be restored.
int RunRestore(const RestoreRequest& request, KorbackHost& host);

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_RESTORE_H_
