// "nextBackup.txt": the next scheduled backup time, written by the
// scheduler after every arming for the manager application to show. One
// line: the time as a signed decimal count of 100-ns units since 1601,
// counted in local time; 0 means none.
#ifndef KORVEX_BACKUP_SERVICE_NEXT_BACKUP_FILE_H_
#define KORVEX_BACKUP_SERVICE_NEXT_BACKUP_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kNextBackupFileName = L"nextBackup.txt";

// The number at the start of the text (leading blanks, a sign, digits);
// 0 when there is none.
int64_t ParseNextBackupTime(std::wstring_view text);

// The file's one line, without its line end.
std::wstring NextBackupLine(int64_t next_time);

class NextBackupFile final : public SettingsTextFile {
 public:
  // Starts from 0 and reads the file.
  NextBackupFile(FileSystem& files, std::wstring data_folder);

  bool SetDefaultPath() override;

  int64_t next_time() const { return next_time_; }
  // Sets the time and writes the file anew; false when the file could not
  // be written (the time is kept all the same).
  bool Store(int64_t next_time);

 protected:
  bool Parse() override;
  bool MayRead() override;
  bool WriteLines(File& file) override;

 private:
  int64_t next_time_ = 0;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_NEXT_BACKUP_FILE_H_
