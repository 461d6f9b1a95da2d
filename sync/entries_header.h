// The entries header of a computer's records in ".KorSyncConfig": the
// record whose text starts with "KorSync Entries : " and holds two
// bracketed fields, the name of the user whose folders are synced and that
// user's documents folder, as in
//   KorSync Entries : <ann> <Z:\home\ann\Documents>
// (a blank follows the closing ">" of the path). Whatever stands around and
// between the fields belongs to the manager application and is kept.
//
// The fields are told by the first "<", the first ">", the last "<" and
// the last ">", in this order; a header where they stand otherwise has no
// fields: it reads as empty and is never rewritten. A value that holds a
// TAB, CR, LF, 0, "<" or ">" is never written into a header: it would
// split the record or move the fields, and a forged line could give
// another computer entries.
#ifndef KORVEX_SYNC_ENTRIES_HEADER_H_
#define KORVEX_SYNC_ENTRIES_HEADER_H_

#include <string>
#include <string_view>

namespace korvex {

inline constexpr std::wstring_view kEntriesHeaderPrefix = L"KorSync Entries : ";

bool IsEntriesHeaderText(std::wstring_view text);

struct EntriesHeaderFields {
  std::wstring user;
  std::wstring path;
  bool operator==(const EntriesHeaderFields&) const = default;
};

// The two fields of a header text; both empty when it has none.
EntriesHeaderFields ReadEntriesHeaderFields(std::wstring_view text);

// Whether a text may be written as a field.
bool IsEntriesHeaderValue(std::wstring_view value);

// The header text with its user and path replaced, everything else kept.
// False, with *result untouched, when the text is no header with fields or
// a value may not be written.
bool ReplaceEntriesHeaderFields(std::wstring_view text, std::wstring_view user,
                                std::wstring_view path, std::wstring* result);

}  // namespace korvex

#endif  // KORVEX_SYNC_ENTRIES_HEADER_H_
