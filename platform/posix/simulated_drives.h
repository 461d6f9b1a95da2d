// The simulated drives on the host: one folder per drive under
// $KORVEX_ROOT/devices.
//
//   devices/.lock                 held (flock) by every change
//   devices/generation            rewritten after every change
//   devices/<serial>/drive.state  the drive's state file (UTF-8 key=value)
//   devices/<serial>/<letter>/    the content of the volume with that letter
//
// Files are replaced atomically (a temporary file, then rename), so readers
// need no lock. Nothing under a drive's folder is ever deleted.
#ifndef KORVEX_PLATFORM_POSIX_SIMULATED_DRIVES_H_
#define KORVEX_PLATFORM_POSIX_SIMULATED_DRIVES_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/simulated_drives.h"
#include "platform/win32_error.h"

namespace korvex::posix {

// The folder of the simulated drives of the current KORVEX_ROOT.
std::filesystem::path SimulatedDevicesFolder();

// The store of the current KORVEX_ROOT, read afresh on every call so that a
// test may switch roots between cases.
std::unique_ptr<SimulatedDrives> NewPosixSimulatedDrives();

// Update refuses to change anything while a drive folder holds a state
// file it cannot read, so nothing unreadable is ever overwritten.
class PosixSimulatedDrives : public SimulatedDrives {
 public:
  Win32Error Load(std::vector<SimulatedDrive>* drives,
                  std::vector<std::string>* problems) override;
  Win32Error Update(const Change& change) override;
};

// Host folder name of a drive's serial number: its UTF-8 form. Empty when
// the serial cannot name a folder safely (empty, ".", "..", or holding
// '/', a control character or a leading '.').
std::string SerialFolderName(std::wstring_view serial);

// A volume of an attached drive as the namespace shows it.
struct SimulatedMount {
  wchar_t letter = 0;              // uppercase
  std::filesystem::path host_dir;  // devices/<serial>/<letter>
};

// The volumes of the attached, unlocked drives, in attach order (a letter
// that two drives claim goes to the earlier one). Cached per root and
// re-read only when the generation counter changed, so that a path lookup
// costs one small read.
std::vector<SimulatedMount> AttachedSimulatedMounts();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SIMULATED_DRIVES_H_
