/*
 * Ties the backup-set text reader to its file. Parse normalises the decoded text and puts the
 * cursor at its start. ReadEntry runs ReadBackupSetEntry from that cursor, stores where the reader
 * stopped and keeps the entry in entry_. Serial-number destinations go through the given resolver,
 * which ScanningSerialResolver builds from a drive locator's scan.
 */
#include "backup_service/backup_set_file.h"

#include <utility>

#include "backup_service/destination_path.h"
#include "backup_service/settings_text.h"

namespace korvex {

SerialDriveResolver ScanningSerialResolver(DriveLocator locator) {
  return [locator = std::move(locator)](const std::wstring& destination) {
    // Only the drive part is asked for: the computer name does not matter.
    DestinationPath path(locator, L"");
    path.Init(destination);
    return path.Drive();
  };
}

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

// A file of four bytes or fewer is not read.
bool BackupSetFile::MayRead() { return size() > 4; }

std::wstring BackupSetFile::Decode(std::string_view bytes) {
  return DecodeHandWrittenText(bytes);
}

bool BackupSetFile::Parse() {
  mutable_text() = NormaliseBackupSet(text());
  set_cursor(0);
  return true;
}

BackupSetCode BackupSetFile::ReadEntry(BackupRoot* root) {
  size_t position = cursor();
  // The reader moves a local copy of the cursor; writing it back leaves the cursor on the last
  // consumed line, so NextLine then steps to the next entry.
  BackupSetCode code =
      ReadBackupSetEntry(text(), &position, resolve_serial_, &entry_, root);
  set_cursor(position);
  return code;
}

}  // namespace korvex
