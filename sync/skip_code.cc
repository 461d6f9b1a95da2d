/*
 * Decides whether an item takes part in the folder sync. SkipCode tests attributes first, then the
 * name's characters, then its length in UTF-16 units, then the temporary suffixes, and returns the
 * code of the first test that matches. KindOf sorts an enumeration result into file, folder or
 * other. IsCopyTemporary recognises the temporaries that copies write.
 */
#include "sync/skip_code.h"

#include "fileops/replace_file.h"
#include "platform/text.h"

namespace korvex {

namespace {

// Whether the first occurrence of `suffix` in `name` ends it.
bool FirstOccurrenceEnds(std::wstring_view name, std::wstring_view suffix) {
  // find gives the first occurrence. For "a.tmp.tmp" it is at 1, and 1 + 4 is not 9, so the result
  // is false.
  const size_t at = name.find(suffix);
  return at != std::wstring_view::npos && at + suffix.size() == name.size();
}

}  // namespace

int SkipCode(std::wstring_view name, uint32_t attributes) {
  if (attributes & kFileAttributeHidden) return 1;
  if (attributes & kFileAttributeOffline) return 2;
  if (attributes & kFileAttributeSystem) return 3;
  if (attributes & kFileAttributeTemporary) return 4;
  if (name.starts_with(L'~')) return 5;
  if (name.find_first_of(L"/:?\"<>|") != std::wstring_view::npos) return 6;
  if (EqualsIgnoringCase(name, L"thumbs.db")) return 7;
  // A character outside the BMP counts as two units here, so 125 of them plus one more character
  // make 251 units.
  const size_t length = Utf16Length(name);
  if (length == 0) return 12;
  // Names of 1 to 4 units are synced before the suffix tests run, so ".tmp" alone (4 units) gives
  // 0.
  if (length <= 4) return kSyncedItem;
  if (length >= 251) return 8;
  if (FirstOccurrenceEnds(name, L".tmp")) return 9;
  if (FirstOccurrenceEnds(name, L".TMP")) return 10;
  if (FirstOccurrenceEnds(name, L".Tmp")) return 11;
  return kSyncedItem;
}

EntryKind KindOf(const FindData& data) {
  // Tested before the directory bit, so a directory that is also a reparse point is kOther.
  if (data.attributes & (kFileAttributeReparsePoint | kFileAttributeDevice)) {
    return EntryKind::kOther;
  }
  return (data.attributes & kFileAttributeDirectory) ? EntryKind::kFolder
                                                     : EntryKind::kFile;
}

bool IsCopyTemporary(std::wstring_view name) {
  return IsTemporaryCopyName(name) || name.starts_with(kReplacementPrefix);
}

}  // namespace korvex
