// The lossless mapping between host file names (bytes) and the wide names
// of the Windows-style namespace.
//
// Host to wide: valid UTF-8 decodes to its characters; every byte that is
// not part of valid UTF-8 becomes U+DC80..U+DCFF (the byte plus 0xDC00, as
// Python's surrogateescape does); a character that a Windows name cannot
// hold (\ : * ? " < > | and the controls U+0001..U+001F) becomes U+F000
// plus its code, as Cygwin and WSL do. UTF-8 that spells one of those
// U+F0xx stand-ins itself is treated as invalid bytes, so that no two host
// names share a wide name.
//
// Wide to host reverses this, so every host name survives the trip there
// and back byte for byte, and so does every wide name that a Windows file
// system can hold.
#ifndef KORVEX_PLATFORM_POSIX_HOST_NAMES_H_
#define KORVEX_PLATFORM_POSIX_HOST_NAMES_H_

#include <string>
#include <string_view>

namespace korvex::posix {

// One name (no '/') of the host to its wide form.
std::wstring WideNameFromHost(std::string_view host_name);

// One wide name to the host's bytes. Characters that no host name can hold
// (above U+10FFFF) become U+FFFD.
std::string HostNameFromWide(std::wstring_view wide_name);

// True for the characters that a Windows name cannot hold and that the
// mapping therefore moves to U+F000 plus their code.
bool IsCharacterMappedToPrivateUse(char32_t c);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_HOST_NAMES_H_
