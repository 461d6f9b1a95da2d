#include "backup_service/backup_set_file.h"

#include <utility>

namespace korvex {

BackupSetFile::BackupSetFile(FileSystem& files, std::wstring data_folder,
                             SerialDriveResolver resolve_serial)
    : SettingsTextFile(files, std::move(data_folder)),
      resolve_serial_(std::move(resolve_serial)) {
  SetDefaultPath();
}

bool BackupSetFile::SetDefaultPath() {
  ResolvePath(kBackupSetFileName);
  return true;
}

bool BackupSetFile::MayRead() { return size() > 4; }

bool BackupSetFile::Parse() {
  mutable_text() = NormaliseBackupSet(text());
  set_cursor(0);
  return true;
}

BackupSetCode BackupSetFile::ReadEntry(BackupRoot* root) {
  size_t position = cursor();
  BackupSetCode code =
      ReadBackupSetEntry(text(), &position, resolve_serial_, &entry_, root);
  set_cursor(position);
  return code;
}

}  // namespace korvex
