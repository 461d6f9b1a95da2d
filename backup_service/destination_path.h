// DestinationPath: a backup destination as three parts, the drive, the
// backup folder on it and this computer's folder inside that, for example
// "E:" + "\Korvex backup" + "\PC1". A Tapstone drive may get another letter
// each time it is connected, so a destination may name the drive by its
// serial number ("SER123\Backups"); the current letter is then looked up.
#ifndef KORVEX_BACKUP_SERVICE_DESTINATION_PATH_H_
#define KORVEX_BACKUP_SERVICE_DESTINATION_PATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "backup_service/drive_locator.h"

namespace korvex {

// The backup folder of a destination that names none.
inline constexpr std::wstring_view kDefaultBackupFolder = L"\\Korvex backup";

class DestinationPath {
 public:
  // `computer_name` names the computer's default folder. All parts start
  // empty.
  DestinationPath(DriveLocator locator, std::wstring computer_name);
  virtual ~DestinationPath();

  // Reads a destination text; with no text returns false and keeps the
  // destination it had, so a later run can reuse the last one chosen.
  //
  // The drive is the text before its first backslash from the third
  // character on. When that is neither a lone character nor "X:...", it is
  // a serial number and becomes the letter (and ":") of the drive's first
  // NTFS volume; a drive that is not attached keeps the serial number as
  // drive text, which callers recognise by its missing ":". A share splits
  // the same way: "\\server\share\dir" gives the drive "\\server" (never
  // found), the folder "\share" and the computer folder "\dir", so no share
  // is ever a destination. The next two components are the backup folder and
  // the computer folder (defaults "\Korvex backup" and "\" + computer name);
  // empty components are passed over, and anything after the computer folder is
  // dropped.
  virtual bool Init(std::optional<std::wstring_view> text);
  // Drive + folder + computer folder + extra: "E:\Korvex backup\PC1".
  virtual std::wstring RootPath() const;
  virtual std::wstring Drive() const;
  // Drive + folder: "E:\Korvex backup".
  virtual std::wstring BackupFolderPath() const;
  virtual std::wstring ComputerFolder() const;
  // Always empty.
  virtual std::wstring Extra() const;
  virtual std::wstring Folder() const;

 private:
  DriveLocator locator_;
  std::wstring computer_name_;

  std::wstring drive_;
  std::wstring folder_;
  std::wstring computer_folder_;
  std::wstring extra_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_DESTINATION_PATH_H_
