// The trash of a file's owner: where the version that something is about
// to replace goes first, so that the person who owned it can get it back.
//
// The host's trash (platform/posix/freedesktop_trash.h) keeps the file as
// one more name of the same file, in its owner's trash on the file's own
// volume; nothing is copied and the file stays where it is, for the caller
// to replace next. Its entry there is on the same volume, so the flush of
// that volume that puts the replacement on the device (Folder::Flush) puts
// the trash entry there too.
#ifndef KORVEX_PLATFORM_TRASH_H_
#define KORVEX_PLATFORM_TRASH_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/win32_error.h"

namespace korvex {

class Trash {
 public:
  virtual ~Trash() = default;

  // Puts the file `name` of `folder` (a regular file; a link or a folder
  // gives kErrorAccessDenied) into its owner's trash as it is now, with the
  // place it came from and the time. `seen` is the file as the caller found
  // it: when its volume_serial and file_index are set and another file has
  // the name now, kErrorAccessDenied. `kept_at`, when given, receives the
  // trash entry's path in namespace form (empty when the namespace cannot
  // show it).
  //
  // Any error means that no trash holds the file and nothing of this call
  // is left in one: the caller must then leave the file as it is. Call it
  // just before the replacing rename: a write into the file in place
  // would show in the trash as well, a replacement does not.
  //
  // Safe from any thread; each call works through `folder`, which belongs
  // to the calling thread.
  virtual Win32Error KeepCopy(Folder& folder, std::wstring_view name,
                              const FindData& seen, std::wstring* kept_at) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_TRASH_H_
