// A user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR of
// ~/.config/user-dirs.dirs (the file that xdg-user-dirs keeps), else
// "Documents" in the home.
#ifndef KORVEX_PLATFORM_POSIX_XDG_USER_DIRS_H_
#define KORVEX_PLATFORM_POSIX_XDG_USER_DIRS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::posix {

// The folder that the line XDG_<name>_DIR="..." of a user-dirs.dirs text
// gives, read as xdg-user-dir reads it: a value in double quotes that is
// "$HOME/" and a path below `home`, or an absolute path; a backslash keeps
// the character after it; the last such line counts. nullopt when no line
// gives one. The result is as written (not normalised).
std::optional<std::string> FindUserDirsEntry(std::string_view text,
                                             std::string_view name,
                                             std::string_view home);

// The documents folder of the account whose home is `home` (an absolute
// host path) and whose user id is `owner`, lexically normalised. The file
// is read only when it is a regular file of at most 64 KiB; when this
// process is not `owner`, only through no link below the home, so that a
// user cannot make another account (root) open what a link points to.
std::string DocumentsFolderOfHome(const std::string& home, uint32_t owner);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_XDG_USER_DIRS_H_
