/*
 * Converts between the record's fixed-size UTF-16 text fields and wide strings, and reads the
 * drive record's named text fields and its volume entries through that conversion. Reading stops
 * at a zero unit or at the field's end, whichever comes first. Writing zeroes the whole field
 * first and cuts the text without splitting a surrogate pair.
 */
#include "shared/dev_info_fields.h"

#include <algorithm>

namespace korvex {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::wstring FieldText(std::span<const char16_t> field) {
  std::wstring text;
  for (size_t i = 0; i < field.size() && field[i] != u'\0'; ++i) {
    const char16_t unit = field[i];
    if (IsHighSurrogate(unit) && i + 1 < field.size() &&
        IsLowSurrogate(field[i + 1])) {
      // Joins a pair into one code point: for D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      const char32_t code = 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                            (char32_t{field[i + 1]} - 0xDC00);
      text.push_back(static_cast<wchar_t>(code));
      ++i;
    } else {
      // An unpaired surrogate is kept as the unit it is.
      text.push_back(static_cast<wchar_t>(unit));
    }
  }
  return text;
}

bool SetFieldText(std::span<char16_t> field, std::wstring_view text) {
  // Zeroing first means no units of an older, longer text are left behind. On a false return the
  // field keeps the part that fitted, with zeros after it.
  std::fill(field.begin(), field.end(), u'\0');
  size_t at = 0;
  for (wchar_t c : text) {
    const auto code = static_cast<char32_t>(c);
    if (code >= 0x10000 && code <= 0x10FFFF) {
      if (at + 2 > field.size()) return false;
      const char32_t v = code - 0x10000;
      field[at++] = static_cast<char16_t>(0xD800 + (v >> 10));
      field[at++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      if (at + 1 > field.size()) return false;
      // Only values above 0x10FFFF reach this branch with code > 0xFFFF, and they are written as
      // U+FFFD.
      field[at++] = static_cast<char16_t>(code > 0xFFFF ? 0xFFFD : code);
    }
  }
  return true;
}

std::wstring SerialNumberOf(const KVX_DEV_INFO_STRUCT& drive) {
  return FieldText(drive.serialNumber);
}

std::wstring ProductIdOf(const KVX_DEV_INFO_STRUCT& drive) {
  return FieldText(drive.productId);
}

std::wstring RevisionOf(const KVX_DEV_INFO_STRUCT& drive) {
  return FieldText(drive.revision);
}

std::wstring SecurityPathOf(const KVX_DEV_INFO_STRUCT& drive) {
  return FieldText(drive.securityPath);
}

std::wstring VolumesTextOf(const KVX_DEV_INFO_STRUCT& drive) {
  return FieldText(drive.volumes);
}

bool IsLockedVolumesText(const KVX_DEV_INFO_STRUCT& drive) {
  return VolumesTextOf(drive) == L"LOCKED";
}

std::wstring VolumeEntryOf(const KVX_DEV_INFO_STRUCT& drive, size_t index) {
  if (index >= kMaxVolumeEntries) return {};
  // Entry index starts at unit index * 3. The index check keeps this span inside the 369 units, so
  // the entries run from 0 to 122.
  return FieldText(std::span<const char16_t>(drive.volumes)
                       .subspan(index * kVolumeEntryUnits, kVolumeEntryUnits));
}

wchar_t VolumeLetterOf(const KVX_DEV_INFO_STRUCT& drive, size_t index) {
  if (index >= kMaxVolumeEntries) return 0;
  return static_cast<wchar_t>(drive.volumes[index * kVolumeEntryUnits]);
}

}  // namespace korvex
