// The attribute bits that the inode cannot hold, kept in the extended
// attribute "user.DOSATTRIB" the way Samba keeps them.
#ifndef KORVEX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
#define KORVEX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace korvex::posix {

inline constexpr char kDosAttribXattr[] = "user.DOSATTRIB";

// The bits kept in the extended attribute. Read-only and directory come
// from the inode, compressed from its flags.
inline constexpr uint32_t kXattrAttributes =
    kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive |
    kFileAttributeTemporary | kFileAttributeOffline |
    kFileAttributeNotContentIndexed | kFileAttributeEncrypted;

// Reads Samba's older text form ("0x" and hex digits, with or without a
// terminating NUL) and its newer binary form (the text, a NUL, then the
// little-endian info record of version 1 to 5). nullopt for anything else.
std::optional<uint32_t> ParseDosAttrib(std::string_view value);

// The text form that this system writes: "0x" and lower-case hex digits.
std::string FormatDosAttrib(uint32_t attributes);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
