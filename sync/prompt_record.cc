/*
 * Fills the prompt record with a folder's text in UTF-16 and reads it back. WellFormedUnits first
 * drops every unpaired surrogate. MakePromptRecord then cuts an over-long folder from the front
 * and puts "..." before the rest, so the end of the path stays visible.
 */
#include "sync/prompt_record.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/text.h"

namespace korvex {
namespace {

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text as UTF-16 units, without a half that has no partner.
std::u16string WellFormedUnits(std::wstring_view text) {
  const std::string bytes = EncodeUtf16Le(text);
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
  std::u16string kept;
  kept.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    if (IsHigh(units[i])) {
      // A high half is kept only with a low half right after it, and i then moves past both.
      if (i + 1 < units.size() && IsLow(units[i + 1])) {
        kept.push_back(units[i]);
        kept.push_back(units[++i]);
      }
    } else if (!IsLow(units[i])) {
      kept.push_back(units[i]);
    }
  }
  return kept;
}

}  // namespace

PromptRecord MakePromptRecord(std::wstring_view folder) {
  static_assert(std::size(PromptRecord{}.folderPath) == kPromptFolderUnits + 1);
  std::u16string units = WellFormedUnits(folder);
  if (units.size() > kPromptFolderUnits) {
    // tail is 250 - 3 = 247 units; a 300-unit folder gives from = 53.
    const size_t tail = kPromptFolderUnits - kPromptFolderEllipsis.size();
    size_t from = units.size() - tail;
    // The cut would leave the low half of a pair at the front.
    if (IsLow(units[from])) ++from;
    units = u"..." + units.substr(from);
  }
  PromptRecord record;
  // Zeroing the whole record gives the leading zeros, the ending 0 unit and the zero tail, because
  // the text never fills all 251 units.
  std::memset(&record, 0, sizeof record);
  std::copy(units.begin(), units.end(), record.folderPath);
  return record;
}

std::wstring PromptRecordFolder(const PromptRecord& record) {
  return RecordText(record.folderPath);
}

}  // namespace korvex
