/*
 * Turns the bytes of a settings file into wide text, and one line of text back into bytes. A
 * UTF-16 mark selects little- or big-endian UTF-16, and anything else is read as Windows-1252.
 * Hand-written files may also be UTF-8 when their bytes survive a strict UTF-8 round trip. The
 * cursor helpers walk the text line by line, skipping runs of LFs and dropping CRs.
 */
#include "backup_service/settings_text.h"

#include <utility>

#include "platform/text.h"

namespace korvex {

namespace {

bool IsUtf16Mark(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  unsigned value = static_cast<unsigned char>(bytes[0]) |
                   (static_cast<unsigned char>(bytes[1]) << 8);
  // FF FE gives 0xFEFF, and masking with 0xFEFE leaves 0xFEFE only when each byte is FE or FF, so
  // FF FF and FE FE pass too, while "on" does not.
  return (value & 0xFEFE) == 0xFEFE;
}

// Precondition: at least two bytes; it is only reached after IsUtf16Mark has checked the size.
bool IsBigEndianMark(std::string_view bytes) {
  return static_cast<unsigned char>(bytes[0]) == 0xFE &&
         static_cast<unsigned char>(bytes[1]) == 0xFF;
}

}  // namespace

std::wstring DecodeSettingsText(std::string_view bytes) {
  if (!IsUtf16Mark(bytes)) return DecodeWindows1252(bytes);
  std::string_view units = bytes.substr(2);
  if (!IsBigEndianMark(bytes)) return DecodeUtf16Le(units);
  // A big-endian file would otherwise read as byte-swapped nonsense.
  std::string swapped(units);
  // i + 1 < size stops before an odd last byte, which stays where it is.
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) {
    std::swap(swapped[i], swapped[i + 1]);
  }
  return DecodeUtf16Le(swapped);
}

std::wstring DecodeHandWrittenText(std::string_view bytes) {
  if (IsUtf16Mark(bytes)) return DecodeSettingsText(bytes);
  // The strict decoder replaces every invalid sequence, so only valid
  // UTF-8 comes back as the same bytes.
  std::wstring text = DecodeUtf8(bytes);
  if (EncodeUtf8(text) == bytes) return text;
  return DecodeWindows1252(bytes);
}

std::wstring_view TextBeforeZero(std::wstring_view text) {
  size_t zero = text.find(L'\0');
  return zero == std::wstring_view::npos ? text : text.substr(0, zero);
}

bool NextLine(std::wstring_view text, size_t* cursor) {
  size_t end = text.find(L'\n', *cursor);
  if (end == std::wstring_view::npos) {
    *cursor = text.size();
    return false;
  }
  while (end < text.size() && text[end] == L'\n') ++end;
  *cursor = end;
  // False when the LF run reaches the end, so a trailing newline yields no empty last line.
  return end < text.size();
}

bool ReadLine(std::wstring_view text, size_t cursor, std::wstring* line) {
  if (cursor >= text.size()) return false;
  std::wstring_view rest = text.substr(cursor);
  // With no LF left, find gives npos, and substr(0, npos) keeps the rest.
  rest = rest.substr(0, rest.find(L'\n'));
  line->clear();
  for (wchar_t c : rest) {
    if (c != L'\r') line->push_back(c);
  }
  return true;
}

std::string EncodeSettingsLine(std::wstring_view line) {
  std::string bytes = EncodeUtf16Le(line);
  // CR and LF each as a UTF-16LE unit; the explicit length 4 keeps the embedded zeros.
  bytes.append("\r\0\n\0", 4);
  return bytes;
}

}  // namespace korvex
