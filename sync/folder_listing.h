// One folder's entries, looked up by name as the drive's file systems look
// names up: exactly, else ignoring letter case.
//
// The PC's file systems keep "Report.doc" and "report.doc" apart, the
// drive's do not. So the counterpart of a name in the other side's folder
// is the entry of the same name, else the one entry whose name differs only
// in letter case; and two names of one folder that differ only in case
// stand for one file on the drive, which neither can be synced with.
#ifndef KORVEX_SYNC_FOLDER_LISTING_H_
#define KORVEX_SYNC_FOLDER_LISTING_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace korvex {

class FolderListing {
 public:
  enum class Match {
    kNone,       // no entry of that name in any letter case
    kExact,      // an entry of exactly that name
    kOtherCase,  // one entry whose name differs only in letter case
    kAmbiguous,  // several entries differ from the name only in case
  };

  // What a listing fills in of each entry.
  enum class Fields {
    kAll,
    // All but the DOS attributes kept beside the entry (hidden, system,
    // temporary...), which read as not set: for a reader that looks at
    // names, kinds, sizes and times only, never at a SkipCode.
    kWithoutDosAttributes,
  };

  // Lists `folder` (kErrorSuccess for an empty one too).
  Win32Error Read(Folder& folder, Fields fields = Fields::kAll);

  // Adds to a listing read without them (kWithoutDosAttributes) the DOS
  // attributes of the entries that `wanted` names, looked up in `folder`
  // (the one listed). An entry that is gone or no file or folder by now
  // gets none, as a listing that met it so between its two lookups.
  void AddDosAttributes(Folder& folder,
                        const std::function<bool(const FindData&)>& wanted);

  const std::vector<FindData>& entries() const { return entries_; }
  // The counterpart of `name`; `found` gets it for kExact and kOtherCase.
  Match Lookup(std::wstring_view name, const FindData** found) const;
  // Another entry's name differs from `name` only in letter case.
  bool SharesCase(std::wstring_view name) const;

 private:
  // The entries whose names equal `name` but for letter case, as a range
  // of by_folded_.
  std::pair<const size_t*, const size_t*> FoldedRange(
      std::wstring_view name) const;

  std::vector<FindData> entries_;
  // Indices into entries_, ordered by upper-cased name, then in listing
  // order: a scan compares every name of a folder with the other side's,
  // and a sorted index costs no allocation per entry, as maps of name
  // copies did.
  std::vector<size_t> by_folded_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_FOLDER_LISTING_H_
