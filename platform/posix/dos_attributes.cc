/*
 * Reads and writes the DOS attribute value: the "0x" hex text is tried first, and the binary
 * record after the NUL is decoded only when that text cannot be read.
 */
#include "platform/posix/dos_attributes.h"

#include <cstdio>

namespace korvex::posix {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Assembles size bytes starting at at, lowest byte first; returns false when they would run past
// the end.
bool ReadLe(std::string_view data, size_t at, size_t size, uint32_t* out) {
  if (at + size > data.size()) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i]))
             << (8 * i);
  }
  *out = value;
  return true;
}

// The binary record after the text: a 16-bit version, the version again as
// the 32-bit union level, then for version 1 the attributes, for versions 2
// to 5 the valid-flags word and then the attributes.
std::optional<uint32_t> ParseBinary(std::string_view data) {
  uint32_t version, level, flags, attributes;
  if (!ReadLe(data, 0, 2, &version) || !ReadLe(data, 2, 4, &level) ||
      version != level) {
    return std::nullopt;
  }
  if (version == 1) {
    if (!ReadLe(data, 6, 4, &attributes)) return std::nullopt;
    return attributes;
  }
  if (version >= 2 && version <= 5) {
    if (!ReadLe(data, 6, 4, &flags) || !ReadLe(data, 10, 4, &attributes)) {
      return std::nullopt;
    }
    constexpr uint32_t kAttributesValid = 0x1;
    // From version 3 on, the flags say whether the attributes field is set; when it is not, no
    // bits are reported.
    if (version >= 3 && (flags & kAttributesValid) == 0) return 0u;
    return attributes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseDosAttrib(std::string_view value) {
  size_t nul = value.find('\0');
  std::string_view text = value.substr(0, nul);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint64_t bits = 0;
    size_t i = 2;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      // Stopping once the value passes 0xFFFFFFF keeps it within 32 bits: "0x123456789" stops at
      // its ninth digit and is not accepted.
      if (digit < 0 || bits > 0xFFFFFFFu) break;
      bits = bits * 16 + digit;
    }
    if (i == text.size()) return static_cast<uint32_t>(bits);
  }
  // Any text that is not made up wholly of hex digits falls back to the record after the first
  // NUL.
  if (nul != std::string_view::npos) return ParseBinary(value.substr(nul + 1));
  return std::nullopt;
}

std::string FormatDosAttrib(uint32_t attributes) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", attributes);
  return text;
}

}  // namespace korvex::posix
