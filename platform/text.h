// Text rules of the system: blanks, comparisons, the UTF-16LE and UTF-8
// codecs and the leading-integer reading that the settings files use.
//
// std::wstring is the logic's text type. On Linux a wchar_t holds a whole
// code point; the codecs turn characters outside the Basic Multilingual
// Plane into surrogate pairs and back, and Utf16Length counts what a
// fixed-size UTF-16 record needs.
#ifndef KORVEX_PLATFORM_TEXT_H_
#define KORVEX_PLATFORM_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// A blank is the space character (U+0020).
std::wstring TrimBlanks(std::wstring_view text);
std::wstring TrimLeadingBlanks(std::wstring_view text);
std::wstring TrimTrailingBlanks(std::wstring_view text);

// Comparisons in the manner of wcscmp and _wcsicmp: < 0, 0 or > 0.
// Ignoring case folds ASCII and the Latin-1 letters the way Windows'
// ordinal case-insensitive comparison does for the texts the system meets.
int CompareText(std::wstring_view a, std::wstring_view b);
int CompareTextIgnoringCase(std::wstring_view a, std::wstring_view b);
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);
bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix);
wchar_t ToUpperChar(wchar_t c);
wchar_t ToLowerChar(wchar_t c);
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);

// Leading blanks (and other white space, as wcstol skips it), an optional
// sign, then decimal digits up to the first non-digit; 0 when there are
// none. Saturates at the 64-bit limits instead of wrapping.
int64_t LeadingInteger(std::wstring_view text);

// UTF-16LE bytes <-> wide text. Decoding stops at an odd trailing byte;
// an unpaired surrogate is kept as the code unit it is, so that nothing a
// file holds is lost. Encoding writes characters outside the BMP as
// surrogate pairs.
std::wstring DecodeUtf16Le(std::string_view bytes);
std::string EncodeUtf16Le(std::wstring_view text);
// The text a caller sees in a zeroed buffer that received UTF-16LE
// `bytes`: the units up to the first zero, an odd last byte meeting a zero
// byte.
std::wstring DecodeUtf16LeText(std::string_view bytes);
// Number of UTF-16 code units that the text needs.
size_t Utf16Length(std::wstring_view text);

// UTF-8 <-> wide text, strict: invalid input becomes U+FFFD on decode.
// Host names use the lossless mapping of the platform's file layer instead.
std::wstring DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::wstring_view text);

// Windows-1252 ("ANSI" text on this system) <-> wide text. Characters that
// Windows-1252 cannot hold are written as '?'.
std::wstring DecodeWindows1252(std::string_view bytes);
std::string EncodeWindows1252(std::wstring_view text);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_TEXT_H_
