// The trash of the Linux desktops (the freedesktop.org trash layout,
// version 1.0), which file managers show and restore from.
//
// A file goes to the trash of its owner:
// - the home trash, "Trash" in the owner's data folder (~/.local/share, or
//   $XDG_DATA_HOME for the process's own account), when the file is on
//   that folder's file system;
// - else the trash at the top of the file's own file system:
//   $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the
//   sticky bit, else $topdir/.Trash-$uid.
// In the trash, "info/NAME.trashinfo" (the place it came from, percent-
// encoded, and the local time) is made first, exclusively, and then
// "files/NAME" as a hard link to the file; a taken NAME gets ".2", ".3",
// and so on; a name too long for the info file's suffix is shortened.
//
// The process may be root working in users' folders, so:
// - the top folder is reached from the file's folder by "..", and every
//   folder below a home or a top folder is opened without following a
//   link; a link anywhere there refuses that trash;
// - what is made in a user's trash is private (0700 folders, a 0600 info
//   file) and given to the user, with the account's primary group (the
//   file's group for an account that passwd does not hold);
// - the trash folders (Trash, .Trash/$uid, .Trash-$uid and their files and
//   info) must be the user's, the folders between a home and its Trash the
//   user's or root's, and the home itself the user's, or that home has no
//   trash.
// A file on its owner's home file system goes to the home trash or
// nowhere; a top folder's .Trash that fails a check, or whose $uid folder
// cannot be used, gives way to .Trash-$uid.
#ifndef KORVEX_PLATFORM_POSIX_FREEDESKTOP_TRASH_H_
#define KORVEX_PLATFORM_POSIX_FREEDESKTOP_TRASH_H_

#include <ctime>
#include <functional>
#include <memory>

#include "platform/sessions.h"
#include "platform/trash.h"

namespace korvex::posix {

struct FreedesktopTrashOptions {
  // The time of a deletion, as time() tells it; empty: time().
  std::function<std::time_t()> now;
};

// The owners' homes come from `sessions` (which must outlive the trash):
// passwd, or the simulated users of a test or the demo. It works on the
// folders of the host's file system (OpenHostFolder); any other Folder
// gives kErrorInvalidParameter.
std::unique_ptr<Trash> NewFreedesktopTrash(
    Sessions& sessions, FreedesktopTrashOptions options = {});

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_FREEDESKTOP_TRASH_H_
