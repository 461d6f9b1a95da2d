// Where the folder sync puts each PC file on the drive, and where a drive
// file belongs on the PC. Text only: nothing here touches a file.
//
// For drive E:, identity ID and the synced user's documents folder
// C:\Users\ann\Documents:
//   C:\Users\ann\Documents\a\x  ->  E:\KorSync\TS_KS_W_MYDOC\a\x
//   C:\Data\x, D:\Data\x        ->  E:\KorSync\Data\x  (the letter is dropped)
//   staging copy of either      ->  E:\KorSync\TS_KS_W\ID + the same rest
// and back from the drive, with the letter of the entry being synced.
//
// Prefixes hold only at a folder boundary: "C:\Users\ann\Documents2" is
// not inside the documents folder, and "E:\KorSync2" not inside the sync
// folder.
#ifndef KORVEX_SYNC_SYNC_PATHS_H_
#define KORVEX_SYNC_SYNC_PATHS_H_

#include <string>
#include <string_view>

namespace korvex {

class SyncTable;

// The fixed paths of one run.
struct SyncLayout {
  std::wstring drive_sync_folder;  // "E:\KorSync"
  // "E:\KorSync\TS_KS_W\ID", also the staging folder; empty without a
  // usable identity, and then nothing is staged.
  std::wstring identity_folder;
  std::wstring my_doc_folder;  // "E:\KorSync\TS_KS_W_MYDOC"
  // The synced user's documents folder; empty disables its mapping.
  std::wstring my_documents_path;

  static SyncLayout Of(const SyncTable& table);
};

// Whether `path` is `folder` or lies below it, by text: case as given,
// except that `ignore_case` compares every letter ignoring case (the
// drive's file systems do). A final separator of `folder` is allowed.
bool AtOrBelow(std::wstring_view path, std::wstring_view folder,
               bool ignore_case = false);

class SyncPaths {
 public:
  // A final separator of the documents folder is dropped, so that the rest
  // of a path below it always starts with one.
  explicit SyncPaths(SyncLayout layout);

  const SyncLayout& layout() const { return layout_; }

  // The path lies in the synced user's documents folder.
  bool UnderMyDocuments(std::wstring_view pc_path) const;
  // The place of a PC path on the drive; `under_my_documents` as
  // UnderMyDocuments tells.
  std::wstring DriveTargetPath(std::wstring_view pc_path,
                               bool under_my_documents) const;
  // The place of its copy in the staging folder (empty without one).
  std::wstring StagingPath(std::wstring_view pc_path,
                           bool under_my_documents) const;
  // The part of a PC path that follows the documents folder or the drive
  // letter and colon ("\a\x"): the drive path below the sync folder, or
  // below the documents' copy.
  std::wstring Remainder(std::wstring_view pc_path,
                         bool under_my_documents) const;
  // The PC path of a drive path in the sync folder, `letter` being the
  // drive letter of the entry that is synced; empty for a path outside the
  // sync folder.
  std::wstring PcSourcePath(std::wstring_view drive_path, wchar_t letter) const;
  // The drive copy of the PC path would be one of the drive's own folders
  // ("TS_KS_W" or "TS_KS_W_MYDOC" directly in the sync folder, in any
  // letter case) or lie in one: such a path is never synced.
  bool MapsOntoDriveFolders(std::wstring_view pc_path,
                            bool under_my_documents) const;

 private:
  SyncLayout layout_;
};

// A PC path the sync may map: "X:\" with a letter X, names that are not
// empty, "." or "..", and no '/' (a separator the mapping would not see).
// A final backslash is allowed.
bool IsPlainDrivePath(std::wstring_view path);

}  // namespace korvex

#endif  // KORVEX_SYNC_SYNC_PATHS_H_
