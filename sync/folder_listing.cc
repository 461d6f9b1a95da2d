#include "sync/folder_listing.h"

#include <memory>

#include "platform/text.h"

namespace korvex {

Win32Error FolderListing::Read(Folder& folder) {
  entries_.clear();
  by_name_.clear();
  by_folded_.clear();
  std::unique_ptr<FindHandle> handle;
  FindData data;
  Win32Error error = folder.List(&handle, &data);
  if (error == kErrorFileNotFound) return kErrorSuccess;  // empty
  if (error != kErrorSuccess) return error;
  do {
    entries_.push_back(std::move(data));
    data = FindData{};
  } while ((error = handle->FindNext(&data)) == kErrorSuccess);
  if (error != kErrorNoMoreFiles) {
    entries_.clear();
    return error;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    by_name_.emplace(entries_[i].name, i);
    Folded& folded = by_folded_[ToUpper(entries_[i].name)];
    if (folded.count++ == 0) folded.first = i;
  }
  return kErrorSuccess;
}

FolderListing::Match FolderListing::Lookup(std::wstring_view name,
                                           const FindData** found) const {
  *found = nullptr;
  auto exact = by_name_.find(std::wstring(name));
  if (exact != by_name_.end()) {
    *found = &entries_[exact->second];
    return Match::kExact;
  }
  auto folded = by_folded_.find(ToUpper(name));
  if (folded == by_folded_.end()) return Match::kNone;
  if (folded->second.count > 1) return Match::kAmbiguous;
  *found = &entries_[folded->second.first];
  return Match::kOtherCase;
}

bool FolderListing::SharesCase(std::wstring_view name) const {
  auto folded = by_folded_.find(ToUpper(name));
  return folded != by_folded_.end() && folded->second.count > 1;
}

}  // namespace korvex
