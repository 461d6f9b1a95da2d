// The clean pass of BackupEngine: deletes the backup files whose live file
// is gone, in the backup and every history level.
#include <memory>
#include <string>

#include "backup_service/backup_engine.h"
#include "backup_service/cancel_exception.h"
#include "fileops/long_path.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kDot = L".";
constexpr std::wstring_view kDotDot = L"..";

bool IsGone(Win32Error error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

}  // namespace

bool BackupEngine::CleanAllDrives() {
  progress_->Reset();
  progress_->PublishNow();
  clean_mode_ = 1;
  try {
    FileSystem& files = services_.files;
    for (const std::wstring& root : files.GetLogicalDriveStrings()) {
      if (files.GetDriveType(root) == DriveType::kFixed) CleanDrive(root);
    }
  } catch (...) {
    // A cancel, or anything else, ends the pass; what was deleted stays so.
  }
  return true;
}

void BackupEngine::WalkCleanFolder(const std::wstring& source,
                                   const std::wstring& destination,
                                   const BackupRoot& root) {
  FileSystem& files = services_.files;
  const bool remove_after = !IsDirectoryLong(files, destination);
  CheckCancel();
  EnumerateFolder(source, destination, root);
  if (remove_after) {
    // Succeeds only when everything in it could go.
    WithLongPathRetry(source, [&](const std::wstring& path) {
      return files.RemoveDirectory(path);
    });
  }
}

bool BackupEngine::CleanDrive(const std::wstring& drive_root) {
  const std::wstring backup_root = history_->BackupRootPath();
  if (backup_root.empty()) return false;
  // "C:\" gives the letter folder "C\".
  std::wstring letter_folder = drive_root;
  std::erase(letter_folder, L':');
  const std::wstring base = backup_root + L"\\" + letter_folder;

  FindData entry;
  std::unique_ptr<FindHandle> search;
  if (FindFirstLong(services_.files, base, &entry, &search) != kErrorSuccess) {
    return false;
  }
  do {
    if (entry.name == kDot || entry.name == kDotDot) continue;
    if ((entry.attributes & kFileAttributeDirectory) == 0 ||
        (entry.attributes & kFileAttributeReparsePoint) ||
        IsTemporaryCopyName(entry.name)) {
      continue;
    }
    CleanAcrossLevels(JoinPath(base, entry.name),
                      JoinPath(drive_root, entry.name));
  } while (search->FindNext(&entry) == kErrorSuccess);
  return true;
}

bool BackupEngine::CleanAcrossLevels(const std::wstring& backup_folder,
                                     const std::wstring& live_folder) {
  const BackupRoot root{live_folder, {}};
  BackupFolder(backup_folder, live_folder, root);
  const int max_level = history_->ReadMax();
  for (int n = 2; n <= max_level; ++n) {
    const std::wstring level_folder = history_->LevelPath(backup_folder, n);
    if (level_folder.empty()) break;
    BackupFolder(level_folder, live_folder, root);
  }
  return true;
}

ResultCode BackupEngine::CleanFile(const std::wstring& backup_file,
                                   const std::wstring& live_file) {
  FileSystem& files = services_.files;
  FindData live;
  const Win32Error error = WithLongPathRetry(
      live_file,
      [&](const std::wstring& path) { return files.GetFileInfo(path, &live); });
  // Only a live file that is shown to be gone lets its backup go.
  if (!IsGone(error) || !LiveFolderReadable(live_file)) {
    return ResultCode::kSuccess;
  }
  CheckCancel();
  WithLongPathRetry(backup_file, [&](const std::wstring& path) {
    return files.DeleteFile(path);
  });
  return ResultCode::kSuccess;
}

bool BackupEngine::LiveFolderReadable(const std::wstring& live_file) {
  FileSystem& files = services_.files;
  // The nearest folder above the file that is there must be listed: a
  // lookup that cannot see into its folder proves nothing. A folder that
  // is gone as well was deleted with what it held.
  std::wstring folder = live_file;
  for (;;) {
    const size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 2) return false;
    folder.resize(slash);
    FindData info;
    const Win32Error error =
        WithLongPathRetry(folder, [&](const std::wstring& path) {
          return files.GetFileInfo(path, &info);
        });
    if (error == kErrorSuccess) break;
    if (!IsGone(error)) return false;
  }
  FindData entry;
  std::unique_ptr<FindHandle> search;
  return FindFirstLong(files, folder, &entry, &search) == kErrorSuccess;
}

}  // namespace korvex
