/*
 * Opens a relative folder path one level at a time, tests temporary-copy names, builds CopyFile
 * from StageCopy followed by Commit, and gives the optional FileSystem operations a default.
 */
#include "platform/file_system.h"

#include <utility>
#include <vector>

namespace korvex {

namespace {

// The names of a relative folder path; false for an empty one or an empty
// name, "." or "..".
bool SplitRelative(std::wstring_view relative,
                   std::vector<std::wstring_view>* names) {
  size_t start = 0;
  // The loop runs while start <= size, so a trailing separator yields one more, empty, name and
  // fails: "a\" gives "a", then "", then false; an empty text fails at once.
  while (start <= relative.size()) {
    size_t end = relative.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = relative.size();
    std::wstring_view name = relative.substr(start, end - start);
    if (name.empty() || name == L"." || name == L"..") return false;
    names->push_back(name);
    start = end + 1;
  }
  return true;
}

}  // namespace

Win32Error Folder::OpenPath(std::wstring_view relative,
                            std::unique_ptr<Folder>* folder) {
  // Cleared first, so every failure leaves *folder empty.
  folder->reset();
  std::vector<std::wstring_view> names;
  if (!SplitRelative(relative, &names)) return kErrorInvalidName;
  std::unique_ptr<Folder> current;
  // Each level is opened from the one opened before it, starting at this folder, so no component
  // is resolved again by path.
  for (size_t i = 0; i < names.size(); ++i) {
    Folder& at = current ? *current : *this;
    std::unique_ptr<Folder> next;
    Win32Error error = at.OpenFolder(names[i], &next);
    if (error != kErrorSuccess) {
      // kErrorDirectory on a middle level means a file stands where a folder is needed, and is
      // reported as kErrorPathNotFound; on the last level OpenFolder's error passes unchanged.
      const bool last = i + 1 == names.size();
      return !last && error == kErrorDirectory ? kErrorPathNotFound : error;
    }
    current = std::move(next);
  }
  *folder = std::move(current);
  return kErrorSuccess;
}

bool IsTemporaryCopyName(std::wstring_view name) {
  return name.starts_with(kTemporaryCopyPrefix);
}

Win32Error FileSystem::CopyFile(const std::wstring& from,
                                const std::wstring& to,
                                const CopyOptions& options,
                                const CopyProgress& progress,
                                const CopyCancelFlag* cancel) {
  // Commit is reached only after a successful stage, so a failing StageCopy leaves the target
  // untouched.
  std::unique_ptr<StagedCopy> staged;
  Win32Error error = StageCopy(from, to, options, progress, cancel, &staged);
  if (error != kErrorSuccess) return error;
  return staged->Commit();
}

// These defaults clear their output and give kErrorInvalidFunction, the answer the header gives
// for a file system that cannot do it.
Win32Error FileSystem::OpenFolder(const std::wstring&,
                                  std::unique_ptr<Folder>* folder) {
  folder->reset();
  return kErrorInvalidFunction;
}

Win32Error FileSystem::OpenFolderWithoutLinks(const std::wstring&,
                                              std::unique_ptr<Folder>* folder) {
  folder->reset();
  return kErrorInvalidFunction;
}

Win32Error FileSystem::GetVolumeInformation(const std::wstring&,
                                            VolumeInformation* info) {
  *info = VolumeInformation{};
  return kErrorInvalidFunction;
}

Win32Error FileSystem::LocatePath(const std::wstring&, PathPlace* place) {
  *place = PathPlace{};
  return kErrorInvalidFunction;
}

Win32Error FileSystem::RelatePlaces(const std::wstring&, const std::wstring&,
                                    PlaceRelation* relation) {
  *relation = PlaceRelation::kApart;
  return kErrorInvalidFunction;
}

}  // namespace korvex
