/*
 * Implements the text rules with plain loops over code values: blanks and case folding are fixed
 * ranges of ASCII and Latin-1, comparisons are ordinal by wchar_t value, and the codecs convert
 * between wide text, where one wchar_t holds one code point, and UTF-16LE, UTF-8 or Windows-1252
 * bytes. DecodeUtf16LeText builds on DecodeUtf16Le; the Windows-1252 pair shares one 32-entry
 * table for bytes 0x80 to 0x9F.
 */
#include "platform/text.h"

#include <array>
#include <limits>

namespace korvex {
namespace {

constexpr wchar_t kBlank = L' ';
constexpr wchar_t kReplacement = 0xFFFD;

// Space, or tab, line feed, vertical tab, form feed and carriage return (U+0009 to U+000D).
bool IsWhiteSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five undefined bytes, which
// decode to the C1 control of the same value as Windows does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::wstring TrimLeadingBlanks(std::wstring_view text) {
  // Only U+0020 counts; a tab is kept. An empty or all-blank text gives the empty text.
  size_t start = text.find_first_not_of(kBlank);
  return start == std::wstring_view::npos ? std::wstring()
                                          : std::wstring(text.substr(start));
}

std::wstring TrimTrailingBlanks(std::wstring_view text) {
  size_t end = text.find_last_not_of(kBlank);
  return end == std::wstring_view::npos ? std::wstring()
                                        : std::wstring(text.substr(0, end + 1));
}

std::wstring TrimBlanks(std::wstring_view text) {
  size_t start = text.find_first_not_of(kBlank);
  if (start == std::wstring_view::npos) return std::wstring();
  size_t end = text.find_last_not_of(kBlank);
  // Example: "  ab " has start 2 and end 3, so 2 characters are taken.
  return std::wstring(text.substr(start, end - start + 1));
}

wchar_t ToUpperChar(wchar_t c) {
  if (c >= L'a' && c <= L'z') return c - (L'a' - L'A');
  // Latin-1 lower-case letters, except the division sign, and ÿ (U+00FF),
  // which upper-cases to U+0178.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return c;
}

wchar_t ToLowerChar(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c + (L'a' - L'A');
  // The inverse ranges: U+00C0 to U+00DE except the multiplication sign U+00D7; U+00DF has no
  // upper case here and stays in both directions.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  return c;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result) c = ToUpperChar(c);
  return result;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring result(text);
  for (wchar_t& c : result) c = ToLowerChar(c);
  return result;
}

int CompareText(std::wstring_view a, std::wstring_view b) {
  int r = a.compare(b);
  // Normalised to -1, 0 or 1; order is by raw wchar_t value.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareTextIgnoringCase(std::wstring_view a, std::wstring_view b) {
  // _wcsicmp compares the lower-case forms.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wchar_t ca = ToLowerChar(a[i]);
    wchar_t cb = ToLowerChar(b[i]);
    // Example: "abc" against "ABD" folds to c against d and gives -1.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // Equal heads: the shorter text sorts first.
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareTextIgnoringCase(a, b) == 0;
}

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         CompareTextIgnoringCase(text.substr(0, prefix.size()), prefix) == 0;
}

int64_t LeadingInteger(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Accumulate as a negative number so that the most negative value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    int digit = text[i] - L'0';
    // Value stays at or below zero; this asks whether value*10-digit would pass INT64_MIN. For
    // "-9223372036854775808" the last 8 passes, as (kMin+8)/10 equals the value so far, giving
    // exactly kMin.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      // Once saturated, remaining digits are consumed without changing value.
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return saturated ? kMin : value;
  // A positive text that reached kMin, like "9223372036854775808", is one past the maximum and
  // saturates too.
  if (saturated || value == kMin) return std::numeric_limits<int64_t>::max();
  return -value;
}

std::wstring DecodeUtf16LeText(std::string_view bytes) {
  std::string padded(bytes);
  // An odd last byte is padded with zero, so it becomes one unit instead of being dropped; e.g.
  // bytes 41 00 42 give "AB".
  if (padded.size() % 2 != 0) padded.push_back('\0');
  std::wstring text = DecodeUtf16Le(padded);
  const size_t zero = text.find(L'\0');
  // Cut at the first zero unit, as a zeroed buffer would end the text there.
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size() / 2);
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[2 * i]) |
           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) +
                                            (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate, or a high one at the end, is kept as its own unit.
    text.push_back(static_cast<wchar_t>(u));
  }
  return text;
}

std::string EncodeUtf16Le(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto put = [&](char32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      // Example: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else if (c > 0x10FFFF) {
      // Values past U+10FFFF, which UTF-16 cannot hold, become U+FFFD; lone surrogates pass
      // through as is.
      put(kReplacement);
    } else {
      put(c);
    }
  }
  return bytes;
}

size_t Utf16Length(std::wstring_view text) {
  size_t length = 0;
  for (wchar_t c : text) {
    length += (static_cast<char32_t>(c) >= 0x10000 &&
               static_cast<char32_t>(c) <= 0x10FFFF)
                  ? 2
                  : 1;
  }
  return length;
}

std::wstring DecodeUtf8(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(lead);
      ++i;
      continue;
    }
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 give values past U+10FFFF, so
    // both stay invalid with length 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    }
    // A sequence cut off by the end of input is invalid too.
    bool valid = length > 0 && i + length <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        c = (c << 6) | (next & 0x3F);
      }
    }
    // Rejects overlong forms (E0 80 80 gives 0, under 0x800), values past U+10FFFF and encoded
    // surrogates.
    if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      text.push_back(kReplacement);
      // Only the lead byte is skipped; its stray continuation bytes then each become another
      // U+FFFD, so truncated E2 82 gives two.
      ++i;
      continue;
    }
    text.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return text;
}

std::string EncodeUtf8(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    // Surrogates and out-of-range values are written as U+FFFD, EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return bytes;
}

std::wstring DecodeWindows1252(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    // A zero entry falls through to the byte itself, giving the C1 control of that value.
    if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) {
      text.push_back(kCp1252High[b - 0x80]);
    } else {
      text.push_back(b);
    }
  }
  return text;
}

std::string EncodeWindows1252(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    char out = '?';
    for (size_t k = 0; k < kCp1252High.size(); ++k) {
      char16_t mapped = kCp1252High[k];
      // A zero entry matches the C1 control of its own byte, so those round-trip; other C1
      // controls find no entry and become '?'.
      if ((mapped != 0 && mapped == c) || (mapped == 0 && c == 0x80 + k)) {
        out = static_cast<char>(0x80 + k);
        break;
      }
    }
    bytes.push_back(out);
  }
  return bytes;
}

}  // namespace korvex
