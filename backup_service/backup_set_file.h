// "KorBackConfig.txt", the backup set: read once at the start of every
// backup run. The manager application writes it; the service never does.
//
//   BackupSetFile set(files, data_folder, ScanningSerialResolver(locator));
//   if (!set.Read()) return;             // nothing to back up
//   do {
//     BackupRoot root;
//     BackupSetCode code = set.ReadEntry(&root);
//     ...                                // back up root to set.destination()
//   } while (set.NextLine());
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_SET_FILE_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_SET_FILE_H_

#include <string>
#include <string_view>

#include "backup_service/backup_set.h"
#include "backup_service/drive_locator.h"
#include "backup_service/settings_text_file.h"

namespace korvex {

inline constexpr std::wstring_view kBackupSetFileName = L"KorBackConfig.txt";

// Resolves serial numbers against the drives that `locator`'s device scan
// finds, exactly as a destination's own parsing does.
SerialDriveResolver ScanningSerialResolver(DriveLocator locator);

class BackupSetFile final : public SettingsTextFile {
 public:
  // Points at the file without reading it. `resolve_serial` turns a
  // destination's serial number into its drive (see backup_set.h).
  BackupSetFile(FileSystem& files, std::wstring data_folder,
                SerialDriveResolver resolve_serial);

  bool SetDefaultPath() override;

  // Reads the entry at the cursor into `root` and the fields below; on
  // success the cursor stands on the last line the entry consumed.
  BackupSetCode ReadEntry(BackupRoot* root);

  // The entry read last (see BackupSetEntry).
  const std::wstring& source() const { return entry_.source; }
  const std::wstring& destination() const { return entry_.destination; }

 protected:
  // Normalises the text; always succeeds.
  bool Parse() override;
  bool MayRead() override;
  // People write the backup set by hand on Linux: valid UTF-8 reads as
  // UTF-8.
  std::wstring Decode(std::string_view bytes) override;

 private:
  SerialDriveResolver resolve_serial_;
  BackupSetEntry entry_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_SET_FILE_H_
