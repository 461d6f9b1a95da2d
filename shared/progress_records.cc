/*
 * Copies text into and out of the fixed UTF-16 fields of the records, converting through the
 * platform's UTF-16LE helpers. Writing keeps one unit for the terminator, never leaves half a
 * surrogate pair and zeroes the rest of the field.
 */
#include "shared/progress_records.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace korvex {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

void WriteRecordText(char16_t* field, size_t units, std::wstring_view text) {
  if (units == 0) return;
  std::string encoded = EncodeUtf16Le(text);
  // Example: a 5-unit field and a 6-unit text give count 4. A zero-unit field returns early
  // because units - 1 would wrap.
  size_t count = std::min(encoded.size() / 2, units - 1);
  std::memcpy(field, encoded.data(), count * 2);
  // A character that does not fit whole is left out whole.
  if (count > 0 && count < encoded.size() / 2 &&
      IsHighSurrogate(field[count - 1])) {
    --count;
  }
  std::fill(field + count, field + units, u'\0');
}

// Without a zero the whole field is taken, so the read never runs past units.
std::wstring ReadRecordText(const char16_t* field, size_t units) {
  size_t length = 0;
  while (length < units && field[length] != u'\0') ++length;
  return DecodeUtf16Le(
      std::string_view(reinterpret_cast<const char*>(field), length * 2));
}

}  // namespace korvex
