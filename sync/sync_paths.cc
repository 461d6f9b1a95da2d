/*
 * Maps paths between the PC and the sync drive by text alone. AtOrBelow is the boundary-aware
 * prefix test the other functions build on. SyncPaths trims the documents folder's final
 * separators when it is built, so Remainder's cut leaves a rest that starts with a backslash.
 * DriveTargetPath, StagingPath and PcSourcePath join that rest to a layout folder.
 * MapsOntoDriveFolders and IsPlainDrivePath screen PC paths before any mapping.
 */
#include "sync/sync_paths.h"

#include <utility>

#include "platform/text.h"
#include "sync/sync_table.h"

namespace korvex {

namespace {

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool SameText(std::wstring_view a, std::wstring_view b, bool ignore_case) {
  return ignore_case ? EqualsIgnoringCase(a, b) : a == b;
}

}  // namespace

SyncLayout SyncLayout::Of(const SyncTable& table) {
  return SyncLayout{
      .drive_sync_folder = table.drive_sync_folder(),
      .identity_folder = table.identity_folder(),
      .my_doc_folder = table.my_doc_folder(),
      .my_documents_path = table.my_documents_path(),
  };
}

bool AtOrBelow(std::wstring_view path, std::wstring_view folder,
               bool ignore_case) {
  // An empty folder matches nothing, and a path shorter than the folder cannot lie in it.
  if (folder.empty() || path.size() < folder.size()) return false;
  // The drive letter ignores case everywhere.
  const bool drive = folder.size() >= 2 && folder[1] == L':' &&
                     path.size() >= 2 && path[1] == L':';
  // When both texts have a colon second, the letters are compared apart, ignoring case, and the
  // text comparison starts after them. So "e:\KorSync\a" against "E:\KorSync" compares "\KorSync"
  // with "\KorSync".
  const size_t from = drive ? 2 : 0;
  if (drive && ToUpperChar(path[0]) != ToUpperChar(folder[0])) return false;
  if (!SameText(path.substr(from, folder.size() - from), folder.substr(from),
                ignore_case)) {
    return false;
  }
  // The match must end at a separator. With folder "E:\KorSync", "E:\KorSync\a" has a backslash at
  // index 10 and passes, while "E:\KorSync2" has '2' there and fails.
  return path.size() == folder.size() || folder.back() == L'\\' ||
         path[folder.size()] == L'\\';
}

SyncPaths::SyncPaths(SyncLayout layout) : layout_(std::move(layout)) {
  std::wstring& documents = layout_.my_documents_path;
  while (!documents.empty() && documents.back() == L'\\') documents.pop_back();
}

bool SyncPaths::UnderMyDocuments(std::wstring_view pc_path) const {
  return !layout_.my_documents_path.empty() &&
         AtOrBelow(pc_path, layout_.my_documents_path);
}

std::wstring SyncPaths::Remainder(std::wstring_view pc_path,
                                  bool under_my_documents) const {
  const size_t cut =
      under_my_documents ? layout_.my_documents_path.size() : size_t{2};
  return cut < pc_path.size() ? std::wstring(pc_path.substr(cut))
                              : std::wstring();
}

std::wstring SyncPaths::DriveTargetPath(std::wstring_view pc_path,
                                        bool under_my_documents) const {
  return (under_my_documents ? layout_.my_doc_folder
                             : layout_.drive_sync_folder) +
         Remainder(pc_path, under_my_documents);
}

std::wstring SyncPaths::StagingPath(std::wstring_view pc_path,
                                    bool under_my_documents) const {
  if (layout_.identity_folder.empty()) return std::wstring();
  return layout_.identity_folder + Remainder(pc_path, under_my_documents);
}

std::wstring SyncPaths::PcSourcePath(std::wstring_view drive_path,
                                     wchar_t letter) const {
  // The documents copy is tested first because TS_KS_W_MYDOC lies inside the sync folder. Without
  // this test, a path there would map to a drive-letter path instead. Both tests ignore case.
  if (!layout_.my_documents_path.empty() &&
      AtOrBelow(drive_path, layout_.my_doc_folder, true)) {
    return layout_.my_documents_path +
           std::wstring(drive_path.substr(layout_.my_doc_folder.size()));
  }
  if (AtOrBelow(drive_path, layout_.drive_sync_folder, true)) {
    return std::wstring{letter, L':'} +
           std::wstring(drive_path.substr(layout_.drive_sync_folder.size()));
  }
  return std::wstring();
}

bool SyncPaths::MapsOntoDriveFolders(std::wstring_view pc_path,
                                     bool under_my_documents) const {
  // Paths in the documents folder map below my_doc_folder, so this check does not apply to them.
  if (under_my_documents) return false;
  // The target is built as if the path were outside the documents folder. So "C:\ts_ks_w\x" gives
  // "E:\KorSync\ts_ks_w\x", which the case-ignoring test finds inside the drive's TS_KS_W folder.
  const std::wstring target = DriveTargetPath(pc_path, false);
  for (std::wstring_view own : {kIdentityRootName, kMyDocFolderName}) {
    const std::wstring folder =
        layout_.drive_sync_folder + L"\\" + std::wstring(own);
    if (AtOrBelow(target, folder, true)) return true;
  }
  return false;
}

bool IsPlainDrivePath(std::wstring_view path) {
  if (path.size() < 3 || !IsAsciiLetter(path[0]) || path[1] != L':' ||
      path[2] != L'\\') {
    return false;
  }
  if (path.find(L'/') != std::wstring_view::npos) return false;
  std::wstring_view rest = path.substr(3);
  // Only one final backslash is dropped. A second one leaves an empty last name, which is refused
  // below.
  if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
  if (rest.empty()) return true;
  size_t start = 0;
  // The loop also runs when start equals rest.size(), so a trailing empty name is still checked.
  // For example "C:\a\\b" yields "a" and then "", and it is refused at the empty name.
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring_view::npos) end = rest.size();
    const std::wstring_view name = rest.substr(start, end - start);
    // An empty name (from a doubled backslash), "." or ".." refuses the whole path.
    if (name.empty() || name == L"." || name == L"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace korvex
