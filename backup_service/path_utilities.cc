/*
 * Holds helpers for the backup service. One decides whether a source file may be backed up from
 * its path form and attributes. One switches compression of a drive path only when it differs from
 * what is asked. One builds a path under the common application data folder, making that folder
 * when it is missing.
 */
#include "backup_service/path_utilities.h"

#include <cstddef>

#include "fileops/folder_tree.h"
#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace korvex {

SourceCheck CheckSourceFile(std::wstring_view path, const FindData& data) {
  if (IsDriveForm(path)) {
    size_t length = Utf16Length(path);
    // A drive path needs at least four UTF-16 units with a backslash third, as in "D:\x", and may
    // be no longer than kMaxPathLength.
    if (path[0] < 32 || path.size() < 3 || path[2] != L'\\' || length < 4 ||
        length > kMaxPathLength) {
      return SourceCheck::kInvalid;
    }
  } else if (!IsUncForm(path) || CountBackslashes(path, 4) < 4) {
    return SourceCheck::kInvalid;
  }
  // Order decides the result: a hidden file that is also offline gives kNotSupported, not
  // kInvalid.
  if (data.attributes & kFileAttributeHidden) return SourceCheck::kNotSupported;
  if (data.attributes & kFileAttributeOffline) return SourceCheck::kInvalid;
  if (data.attributes & kFileAttributeSystem) return SourceCheck::kNotSupported;
  if (data.attributes & kFileAttributeEncrypted) {
    return SourceCheck::kNotSupported;
  }
  return SourceCheck::kAccepted;
}

bool SetCompression(FileSystem& files, std::wstring_view path, bool on) {
  if (!IsDriveForm(path)) return false;
  std::wstring text(path);
  uint32_t attributes = kInvalidFileAttributes;
  if (files.GetAttributes(text, &attributes) != kErrorSuccess) return false;
  // When the attribute already matches, no call is made and the result is true.
  if (((attributes & kFileAttributeCompressed) != 0) == on) return true;
  return files.SetCompression(text, on) == kErrorSuccess;
}

std::wstring DataFilePath(FileSystem& files, std::wstring_view relative) {
  std::wstring folder = CommonAppDataFolder();
  if (folder.empty()) return L"";
  // An empty result means failure. relative is joined to the folder with no separator added.
  if (!IsDirectoryLong(files, folder) && !CreateFolderLong(files, folder)) {
    return L"";
  }
  return folder + std::wstring(relative);
}

}  // namespace korvex
