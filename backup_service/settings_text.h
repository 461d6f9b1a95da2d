// The text of the service's small settings files, without any file I/O:
// how their bytes become wide text, the line operations that their parsers
// share, and how a written line looks.
//
// The manager application writes these files either as UTF-16LE with a
// byte-order mark or as ANSI text (Windows-1252); the service writes them
// as UTF-16LE with a byte-order mark and CR LF line ends. Parsers take LF
// as the line end and drop CRs.
#ifndef KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_H_
#define KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

inline constexpr std::string_view kUtf16LeByteOrderMark = "\xFF\xFE";

// The whole content of a settings file as wide text. Two leading bytes
// that are both FE or FF mark UTF-16 (the mark is not kept): FE FF is
// big-endian, every other pair little-endian. Anything else is
// Windows-1252. Zero characters in the file stay in the text.
std::wstring DecodeSettingsText(std::string_view bytes);

// A file that people write by hand on Linux: as DecodeSettingsText, except
// that bytes without a UTF-16 mark that are valid UTF-8 (what Linux editors
// write) are read as UTF-8. ASCII reads the same either way.
std::wstring DecodeHandWrittenText(std::string_view bytes);

// The part of a text that the line operations and most parsers see: up to
// the first zero character, as a C string ends.
std::wstring_view TextBeforeZero(std::wstring_view text);

// Moves *cursor past the next LF and every LF that directly follows it.
// True when text follows; otherwise *cursor ends at the end of the text.
bool NextLine(std::wstring_view text, size_t* cursor);

// The text from cursor up to the next LF or the end, with every CR
// removed. False (and *line untouched) when nothing remains at cursor.
bool ReadLine(std::wstring_view text, size_t cursor, std::wstring* line);

// One written line: UTF-16LE, 2 bytes a character, then CR LF.
std::string EncodeSettingsLine(std::wstring_view line);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SETTINGS_TEXT_H_
