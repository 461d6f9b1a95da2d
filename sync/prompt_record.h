// The record that tells the manager application which folder a question is
// about, as the sync program fills it: 44 zero bytes, the folder in
// UTF-16LE ended by a 0 unit, zeros to the end.
//
// The field holds 250 UTF-16 units. A longer folder is shown by its end:
// "..." and its last 247 units. A surrogate pair is never split: a half
// left without its partner by the cut, or found alone in the folder's
// text, is dropped, so the reader always gets well-formed UTF-16.
#ifndef KORVEX_SYNC_PROMPT_RECORD_H_
#define KORVEX_SYNC_PROMPT_RECORD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/progress_records.h"

namespace korvex {

// The folder's room in the record, in UTF-16 units, without the 0.
inline constexpr size_t kPromptFolderUnits = 250;
inline constexpr std::wstring_view kPromptFolderEllipsis = L"...";

PromptRecord MakePromptRecord(std::wstring_view folder);

// The folder a record shows, as the reader takes it.
std::wstring PromptRecordFolder(const PromptRecord& record);

}  // namespace korvex

#endif  // KORVEX_SYNC_PROMPT_RECORD_H_
