// The prefixes that the mounts file gives to file systems named by
// identity ("UUID=…" or "LABEL=…" in place of a host folder), so that a
// tool can turn a file system's name into the drive letter that a backup
// set holds.
#ifndef KORVEX_PLATFORM_POSIX_IDENTITY_MOUNTS_H_
#define KORVEX_PLATFORM_POSIX_IDENTITY_MOUNTS_H_

#include <optional>
#include <string>
#include <string_view>

namespace korvex::posix {

// The prefix of the first line of a mounts file's text whose host column
// is `identity`: "UUID=" values compare ignoring case (blkid writes them
// in lower case, people copy them either way), "LABEL=" values exactly.
// nullopt when no line names it, or for any other kind of identity.
std::optional<std::wstring> PrefixForIdentity(std::string_view mounts_text,
                                              std::string_view identity);

// The same for the mounts file of the machine root; nullopt also when it
// cannot be read.
std::optional<std::wstring> MountPrefixForIdentity(std::string_view identity);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_IDENTITY_MOUNTS_H_
