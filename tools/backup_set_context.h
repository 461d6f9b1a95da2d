// What korback looks at to judge and to write lines of the backup set: the
// namespace's files and drives, this computer's name, and how the host's
// names map into the namespace.
#ifndef KORVEX_TOOLS_BACKUP_SET_CONTEXT_H_
#define KORVEX_TOOLS_BACKUP_SET_CONTEXT_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup_service/drive_locator.h"
#include "platform/file_system.h"

namespace korvex {

struct BackupSetContext {
  // Must outlive the context.
  FileSystem& files;
  // The attached Tapstone drives, by serial number and letter.
  DriveLocator drives;
  // Names the computer folder of a destination that gives none.
  std::wstring computer_name;
  // The Windows path under which the namespace shows an absolute Linux
  // path ("/home/ann" -> "Z:\home\ann"); nullopt when it shows none.
  std::function<std::optional<std::wstring>(std::wstring_view linux_path)>
      windows_path_for;
  // The prefix ("F:") that the mounts file gives to the file system named
  // "UUID=..." or "LABEL=..."; nullopt when no line names it.
  std::function<std::optional<std::wstring>(std::wstring_view identity)>
      prefix_for_identity;
};

}  // namespace korvex

#endif  // KORVEX_TOOLS_BACKUP_SET_CONTEXT_H_
