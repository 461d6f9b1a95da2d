/*
 * Keeps the next backup time in nextBackup.txt through SettingsTextFile. The constructor resolves
 * the path and reads the file, Parse takes the leading integer, and Store rewrites the single
 * line.
 */
#include "backup_service/next_backup_file.h"

#include <utility>

#include "backup_service/settings_text.h"
#include "platform/text.h"

namespace korvex {

int64_t ParseNextBackupTime(std::wstring_view text) {
  // Anything after a zero character is dropped before the number is read.
  return LeadingInteger(TextBeforeZero(text));
}

std::wstring NextBackupLine(int64_t next_time) {
  return std::to_wstring(next_time);
}

NextBackupFile::NextBackupFile(FileSystem& files, std::wstring data_folder)
    : SettingsTextFile(files, std::move(data_folder)) {
  SetDefaultPath();
  Read();
}

bool NextBackupFile::SetDefaultPath() {
  ResolvePath(kNextBackupFileName);
  return true;
}

// An empty file is not parsed, so next_time_ stays 0.
bool NextBackupFile::MayRead() { return size() != 0; }

bool NextBackupFile::Parse() {
  next_time_ = ParseNextBackupTime(text());
  return true;
}

bool NextBackupFile::Store(int64_t next_time) {
  next_time_ = next_time;
  // kCreateAlways replaces the whole file on each store.
  return Write(CreateDisposition::kCreateAlways, false);
}

bool NextBackupFile::WriteLines(File& file) {
  return WriteLine(file, NextBackupLine(next_time_));
}

}  // namespace korvex
