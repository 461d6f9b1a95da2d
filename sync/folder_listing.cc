/*
 * Holds one folder's listing with an index sorted by upper-cased name, so that both exact and
 * case-blind lookups are binary searches. Read fills the entries and rebuilds the index.
 * AddDosAttributes later patches attributes in place without changing names or order. Lookup and
 * SharesCase both work on the run of entries that FoldedRange finds.
 */
#include "sync/folder_listing.h"

#include <algorithm>
#include <memory>

#include "platform/text.h"
#include "sync/skip_code.h"

namespace korvex {
namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b` upper-cased, as
// ToUpper would compare them, without making the upper-cased copies.
int CompareFolded(std::wstring_view a, std::wstring_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const wchar_t ca = ToUpperChar(a[i]);
    const wchar_t cb = ToUpperChar(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // A shorter name that is a prefix of the other sorts first: "ab" comes before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// What a listing without DOS attributes leaves out: the bits kept beside
// the entry rather than in it.
constexpr uint32_t kStoredAttributes =
    kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive |
    kFileAttributeTemporary | kFileAttributeOffline |
    kFileAttributeNotContentIndexed | kFileAttributeEncrypted;

}  // namespace

Win32Error FolderListing::Read(Folder& folder, Fields fields) {
  entries_.clear();
  by_folded_.clear();
  std::unique_ptr<FindHandle> handle;
  FindData data;
  Win32Error error = fields == Fields::kAll
                         ? folder.List(&handle, &data)
                         : folder.ListTimesAndSizes(&handle, &data);
  // No first entry is read as an empty folder; both vectors were already cleared above.
  if (error == kErrorFileNotFound) return kErrorSuccess;  // empty
  if (error != kErrorSuccess) return error;
  do {
    entries_.push_back(std::move(data));
    // Each FindNext starts from an empty FindData.
    data = FindData{};
  } while ((error = handle->FindNext(&data)) == kErrorSuccess);
  // Only kErrorNoMoreFiles ends the listing well; any other error drops the entries read so far,
  // so the listing is left empty.
  if (error != kErrorNoMoreFiles) {
    entries_.clear();
    return error;
  }
  by_folded_.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) by_folded_[i] = i;
  std::sort(by_folded_.begin(), by_folded_.end(), [this](size_t a, size_t b) {
    const int order = CompareFolded(entries_[a].name, entries_[b].name);
    // Ties on the folded name fall back to the index, which keeps listing order among names that
    // differ only in case.
    return order != 0 ? order < 0 : a < b;
  });
  return kErrorSuccess;
}

void FolderListing::AddDosAttributes(
    Folder& folder, const std::function<bool(const FindData&)>& wanted) {
  for (FindData& entry : entries_) {
    if (!wanted(entry)) continue;
    FindData now;
    if (folder.EntryInfo(entry.name, &now) != kErrorSuccess ||
        KindOf(now) == EntryKind::kOther) {
      continue;
    }
    // Only the stored bits are taken; read-only and directory bits already come from the listing.
    // When any stored bit is set, the Normal bit is cleared, because Normal is valid only alone.
    const uint32_t bits = now.attributes & kStoredAttributes;
    if (bits != 0) {
      entry.attributes = (entry.attributes & ~kFileAttributeNormal) | bits;
    }
  }
}

std::pair<const size_t*, const size_t*> FolderListing::FoldedRange(
    std::wstring_view name) const {
  const size_t* begin = by_folded_.data();
  const size_t* end = begin + by_folded_.size();
  // The index is sorted with the same CompareFolded, so the names that fold equal to `name` form
  // one contiguous run that starts here.
  const size_t* first = std::lower_bound(
      begin, end, name, [this](size_t index, std::wstring_view key) {
        return CompareFolded(entries_[index].name, key) < 0;
      });
  const size_t* last = first;
  while (last != end && CompareFolded(entries_[*last].name, name) == 0) {
    ++last;
  }
  return {first, last};
}

FolderListing::Match FolderListing::Lookup(std::wstring_view name,
                                           const FindData** found) const {
  *found = nullptr;
  const auto [first, last] = FoldedRange(name);
  for (const size_t* at = first; at != last; ++at) {
    if (entries_[*at].name == name) {
      *found = &entries_[*at];
      return Match::kExact;
    }
  }
  // With no exact spelling, one folded match is the counterpart and several leave it ambiguous;
  // for example, "REPORT.DOC" matches both "Report.doc" and "report.DOC".
  if (first == last) return Match::kNone;
  if (last - first > 1) return Match::kAmbiguous;
  *found = &entries_[*first];
  return Match::kOtherCase;
}

bool FolderListing::SharesCase(std::wstring_view name) const {
  const auto [first, last] = FoldedRange(name);
  return last - first > 1;
}

}  // namespace korvex
