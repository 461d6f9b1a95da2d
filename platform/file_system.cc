#include "platform/file_system.h"

namespace korvex {

bool IsTemporaryCopyName(std::wstring_view name) {
  return name.starts_with(kTemporaryCopyPrefix);
}

Win32Error FileSystem::CopyFile(const std::wstring& from,
                                const std::wstring& to,
                                const CopyOptions& options,
                                const CopyProgress& progress,
                                const CopyCancelFlag* cancel) {
  std::unique_ptr<StagedCopy> staged;
  Win32Error error = StageCopy(from, to, options, progress, cancel, &staged);
  if (error != kErrorSuccess) return error;
  return staged->Commit();
}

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

}  // namespace korvex
