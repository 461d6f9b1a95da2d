/*
 * Finds and rewrites the two bracketed fields of an entries header. LocateFields checks the prefix
 * and the order of the first and last brackets, then returns the spans between them.
 * ReadEntriesHeaderFields copies those spans out. ReplaceEntriesHeaderFields first refuses values
 * with a bracket or control character, then splices the new values into the surrounding text,
 * which it keeps.
 */
#include "sync/entries_header.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace korvex {

namespace {

// Where the user field and the path field lie: [user_begin, user_end) and
// [path_begin, path_end).
struct FieldPlaces {
  size_t user_begin;
  size_t user_end;
  size_t path_begin;
  size_t path_end;
};

// For "KorSync Entries : <ann> <C:\Docs> " the prefix is 18 characters, so the first "<" is at 18,
// the first ">" at 22, the last "<" at 24 and the last ">" at 32, giving user [19, 22) and path
// [25, 32).
std::optional<FieldPlaces> LocateFields(std::wstring_view text) {
  if (!IsEntriesHeaderText(text)) return std::nullopt;
  const size_t first_open = text.find(L'<');
  const size_t first_close = text.find(L'>');
  const size_t last_open = text.rfind(L'<');
  const size_t last_close = text.rfind(L'>');
  // With a single bracket pair the first and last "<" coincide, so first_close < last_open fails;
  // the rfind results need no npos test once the forward finds have succeeded.
  if (first_open == std::wstring_view::npos ||
      first_close == std::wstring_view::npos || !(first_open < first_close) ||
      !(first_close < last_open) || !(last_open < last_close)) {
    return std::nullopt;
  }
  return FieldPlaces{first_open + 1, first_close, last_open + 1, last_close};
}

}  // namespace

bool IsEntriesHeaderText(std::wstring_view text) {
  return text.starts_with(kEntriesHeaderPrefix);
}

EntriesHeaderFields ReadEntriesHeaderFields(std::wstring_view text) {
  std::optional<FieldPlaces> places = LocateFields(text);
  if (!places) return {};
  return EntriesHeaderFields{
      std::wstring(text.substr(places->user_begin,
                               places->user_end - places->user_begin)),
      std::wstring(text.substr(places->path_begin,
                               places->path_end - places->path_begin))};
}

bool IsEntriesHeaderValue(std::wstring_view value) {
  // The explicit length 6 keeps the trailing zero in the set; a plain literal would end the set
  // before it.
  return value.find_first_of(std::wstring_view(L"\t\r\n<>\0", 6)) ==
         std::wstring_view::npos;
}

bool ReplaceEntriesHeaderFields(std::wstring_view text, std::wstring_view user,
                                std::wstring_view path, std::wstring* result) {
  if (!IsEntriesHeaderValue(user) || !IsEntriesHeaderValue(path)) return false;
  std::optional<FieldPlaces> places = LocateFields(text);
  if (!places) return false;
  // Built in a local string, so *result changes only after every check has passed.
  std::wstring replaced(text.substr(0, places->user_begin));
  replaced += user;
  replaced +=
      text.substr(places->user_end, places->path_begin - places->user_end);
  replaced += path;
  replaced += text.substr(places->path_end);
  *result = std::move(replaced);
  return true;
}

}  // namespace korvex
