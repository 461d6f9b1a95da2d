// Who may write a shared folder. The backup service runs as root and the
// manager application as the user, so a folder that both write (the
// service data folder) is writable by root and by the group of users
// allowed to configure backups, readable by everyone, and never by the
// world writable.
#ifndef KORVEX_PLATFORM_FOLDER_ACCESS_H_
#define KORVEX_PLATFORM_FOLDER_ACCESS_H_

#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

// Opens the folder (a Windows path) to the members of `group`: it belongs
// to that group when the host has one of that name, its mode becomes
// rwxrwsr-x (the set-group bit makes the files created in it the group's
// too). A link in the folder's place is refused (kErrorAccessDenied), never
// followed; a file gives kErrorDirectory; a missing folder
// kErrorFileNotFound or kErrorPathNotFound.
Win32Error OpenFolderToGroup(std::wstring_view folder, std::string_view group);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_FOLDER_ACCESS_H_
