#include "platform/posix/host_names.h"

#include <cstdint>

namespace korvex::posix {
namespace {

constexpr char32_t kEscapedByteBase = 0xDC00;
constexpr char32_t kPrivateUseBase = 0xF000;

// Decodes one UTF-8 sequence at `text`; returns its length (0 when the
// bytes there are not a valid, shortest-form sequence of a scalar value).
size_t DecodeSequence(std::string_view text, char32_t* out) {
  // The caller passes non-empty text; byte(0) is read unchecked.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  size_t length;
  char32_t c;
  char32_t min;
  // Leads 0xC0, 0xC1 and 0xF5 and above can start no shortest-form sequence of a scalar value, so
  // they fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // min rejects overlong forms; for example, E0 80 80 gives 0, below 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return length;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Only the 0xF000 values that a mapped character produces; other characters near 0xF000 pass
// through as themselves.
bool IsPrivateUseStandIn(char32_t c) {
  return c >= kPrivateUseBase && c < kPrivateUseBase + 0x80 &&
         IsCharacterMappedToPrivateUse(c - kPrivateUseBase);
}

}  // namespace

bool IsCharacterMappedToPrivateUse(char32_t c) {
  if (c >= 0x01 && c <= 0x1F) return true;
  switch (c) {
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::wstring WideNameFromHost(std::string_view host_name) {
  std::wstring wide;
  wide.reserve(host_name.size());
  while (!host_name.empty()) {
    char32_t c;
    size_t length = DecodeSequence(host_name, &c);
    if (length == 0 || IsPrivateUseStandIn(c)) {
      // Not valid UTF-8, or the spelling of a stand-in: keep the bytes.
      if (length == 0) length = 1;
      for (size_t i = 0; i < length; ++i) {
        wide.push_back(static_cast<wchar_t>(
            kEscapedByteBase + static_cast<uint8_t>(host_name[i])));
      }
    } else if (IsCharacterMappedToPrivateUse(c)) {
      wide.push_back(static_cast<wchar_t>(kPrivateUseBase + c));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
    host_name.remove_prefix(length);
  }
  return wide;
}

std::string HostNameFromWide(std::wstring_view wide_name) {
  std::string host;
  host.reserve(wide_name.size());
  for (wchar_t w : wide_name) {
    char32_t c = static_cast<char32_t>(w);
    // Escaped bytes are always 0x80 or above, because bytes below 0x80 decode as ASCII, so only
    // 0xDC80 to 0xDCFF map back to raw bytes.
    if (c >= kEscapedByteBase + 0x80 && c <= kEscapedByteBase + 0xFF) {
      host.push_back(static_cast<char>(c - kEscapedByteBase));
    } else if (IsPrivateUseStandIn(c)) {
      host.push_back(static_cast<char>(c - kPrivateUseBase));
    } else if (c > 0x10FFFF) {
      // A value beyond Unicode has no UTF-8 form and becomes U+FFFD.
      AppendUtf8(0xFFFD, &host);
    } else {
      // Other lone surrogates are written in the generalised UTF-8 form;
      // they never come from a host name.
      AppendUtf8(c, &host);
    }
  }
  return host;
}

}  // namespace korvex::posix
