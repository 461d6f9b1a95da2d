// Where the copies of a computer's file or folder lie on the drives of the
// backup set, and how korback reaches them without following a link.
//
// A line of the backup set backs its source folder S up to its destination
// D: the backup of S\x is D\x. The backup root R is D's drive, backup folder
// and computer folder ("E:\Korvex backup\PC1"). Level 1 is the copy below R,
// level n >= 2 the one below R\History\Level<n> with the same path relative
// to R. Users can write on the drive, so R is opened from the drive's own
// folder and every folder below it from its parent, never through a link; a
// link found on the way is reported, not followed.
#ifndef KORVEX_TOOLS_KORBACK_COPIES_H_
#define KORVEX_TOOLS_KORBACK_COPIES_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/drive_locator.h"
#include "backup_service/level_folders.h"
#include "platform/file_system.h"

namespace korvex {

// One line of the backup set whose source holds the path asked about.
struct BackupPlace {
  // The line's source and destination, the destination's drive resolved.
  std::wstring source_root;
  std::wstring destination;
  // "E:", or the serial number of a drive that is not attached.
  std::wstring drive;
  bool attached = false;
  std::wstring backup_root;
  // The item's path below R, one name per component
  // ({"Z", "home", "ann", "notes.txt"}); empty for R itself.
  std::vector<std::wstring> below_root;
};

struct PlaceQuery {
  FileSystem& files;
  // The service data folder that holds the backup set.
  std::wstring data_folder;
  DeviceScan device_scan;
  std::wstring computer_name;
};

// One line of the backup set, read as a backup run reads it.
struct BackupLine {
  std::wstring source;
  // The destination with its drive resolved; the serial number alone when
  // the drive is not attached.
  std::wstring destination;
  bool attached = false;
  std::vector<std::wstring> skip_list{};
};

// The lines of the backup set that a run backs up or reports as a drive
// not attached, in file order; the read error when it cannot be read.
Win32Error ReadBackupLines(const PlaceQuery& query,
                           std::vector<BackupLine>* lines);

// The lines of the backup set whose source holds `path` (a full Windows
// path), in file order. kErrorSuccess with no place when no line holds it;
// the backup set's read error when it cannot be read.
Win32Error FindBackupPlaces(const PlaceQuery& query, std::wstring_view path,
                            std::vector<BackupPlace>* places);

// What a folder's tree on the drive holds, links not followed.
struct TreeSummary {
  uint64_t files = 0;
  uint64_t bytes = 0;
  FileTime newest = 0;
  // Symbolic links met on the way and left alone.
  uint64_t links = 0;
};

// Adds the tree below `folder` to *summary. Copies in progress and the
// versions a rotation set aside are no copies and are not counted.
void SummariseTree(Folder& folder, TreeSummary* summary);

// The copies of one backup place, opened from the drive.
class DriveCopies {
 public:
  // Opens R without a link on the way, and History when there is one.
  // kErrorAccessDenied: a link at R or History; kErrorPathNotFound: no R.
  static Win32Error Open(FileSystem& files, const BackupPlace& place,
                         std::unique_ptr<DriveCopies>* copies);
  ~DriveCopies();

  // 1 and every level folder that History holds, in order.
  std::vector<int> Levels() const;

  // The folder R (level 1) or R\History\Level<n>; null when missing, with
  // the reason in *error.
  Folder* LevelBase(int level, Win32Error* error);

  // The folder that holds the item at `level` (opened component by
  // component), and the item's own entry as the folder lists it (a link as
  // the link). kErrorFileNotFound / kErrorPathNotFound: no copy there;
  // kErrorAccessDenied: a link on the way.
  Win32Error Find(int level, std::unique_ptr<Folder>* parent, Folder** held,
                  FindData* entry);

  const BackupPlace& place() const { return place_; }

 private:
  DriveCopies(const BackupPlace& place, std::unique_ptr<Folder> root);

  BackupPlace place_;
  std::unique_ptr<Folder> root_;
  std::unique_ptr<LevelFolders> levels_;
};

}  // namespace korvex

#endif  // KORVEX_TOOLS_KORBACK_COPIES_H_
