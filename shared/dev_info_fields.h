// Reading and writing the text fields of a drive record. The record keeps
// UTF-16 in fixed-size fields that are not always zero-terminated; these
// helpers never read or write past a field and keep surrogate pairs whole.
#ifndef KORVEX_SHARED_DEV_INFO_FIELDS_H_
#define KORVEX_SHARED_DEV_INFO_FIELDS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "shared/driver_interface.h"

namespace korvex {

// The text of a field up to its first zero or its end.
std::wstring FieldText(std::span<const char16_t> field);

// Writes `text` into a field, cut to the field's size (never in the middle
// of a surrogate pair), and zeroes the rest. Returns false when the text
// had to be cut.
bool SetFieldText(std::span<char16_t> field, std::wstring_view text);

std::wstring SerialNumberOf(const KVX_DEV_INFO_STRUCT& drive);
std::wstring ProductIdOf(const KVX_DEV_INFO_STRUCT& drive);
std::wstring RevisionOf(const KVX_DEV_INFO_STRUCT& drive);
std::wstring SecurityPathOf(const KVX_DEV_INFO_STRUCT& drive);

// The text at the start of `volumes`: "E:" for the first entry, or
// "LOCKED" for a locked drive.
std::wstring VolumesTextOf(const KVX_DEV_INFO_STRUCT& drive);

// True when the drive's volumes text is "LOCKED".
bool IsLockedVolumesText(const KVX_DEV_INFO_STRUCT& drive);

// Entry `index` of `volumes` ("E:"); empty past the last entry the field
// can hold.
std::wstring VolumeEntryOf(const KVX_DEV_INFO_STRUCT& drive, size_t index);

// Drive letter of entry `index` (its first character), 0 past the field.
wchar_t VolumeLetterOf(const KVX_DEV_INFO_STRUCT& drive, size_t index);

}  // namespace korvex

#endif  // KORVEX_SHARED_DEV_INFO_FIELDS_H_
