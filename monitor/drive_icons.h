// Drive icons: after every scan, unless "DriveIcon" switches it off, each
// volume of each drive gets the maker's "autorun.inf" and the icon of its
// model, copied from the install folder's "IconFiles". Every copy is
// written beside its target and renamed into place. A name on the drive
// that is a folder or a link is left alone; an icon already there is kept;
// a user's "autorun.inf" is kept, and on a mini drive, where ours must
// stand, it is first saved as "autorun.inf.bak" (".bak1", ... when taken).
#ifndef KORVEX_MONITOR_DRIVE_ICONS_H_
#define KORVEX_MONITOR_DRIVE_ICONS_H_

#include <span>
#include <string>
#include <string_view>

#include "monitor/library_logger.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "shared/driver_interface.h"

namespace korvex {

// The folder below the install path and the icon of a drive's model.
struct DriveIconSource {
  std::wstring_view folder;  // "tapstone iii Mini"
  std::wstring_view icon;    // "kvxicon3.ico"
};
DriveIconSource DriveIconSourceFor(const KVX_DEV_INFO_STRUCT& drive);

// Volume entries of a drive that the copier looks at, at most.
inline constexpr size_t kIconVolumeEntries = 34;

// CheckDriveIcons: reads "DriveIcon" (its first byte 0 switches copying
// off; a missing or empty value leaves it on) and copies.
void CheckDriveIcons(std::span<const KVX_DEV_INFO_STRUCT> drives,
                     const std::wstring& install_path, SettingsStore& settings,
                     FileSystem& files, const LibraryLogger& log);

// CopyDriveIcons: the copies for every volume of every drive.
void CopyDriveIcons(std::span<const KVX_DEV_INFO_STRUCT> drives,
                    const std::wstring& install_path, FileSystem& files,
                    const LibraryLogger& log);

}  // namespace korvex

#endif  // KORVEX_MONITOR_DRIVE_ICONS_H_
