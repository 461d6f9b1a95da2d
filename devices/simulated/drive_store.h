// The simulated drives of one machine root: one folder per drive under
// <root>/devices.
//
//   devices/.lock                 held (flock) by every change
//   devices/changes.count         the change counter (change_counter.h)
//   devices/<serial>/drive.state  the drive's state file (UTF-8 key=value)
//   devices/<serial>/<letter>/    the content of the volume with that letter
//
// Files are replaced atomically (a temporary file, then rename), so readers
// need no lock. Nothing under a drive's folder is ever deleted. Each change
// also brings the drives' device nodes in step (device_nodes.h).
#ifndef KORVEX_DEVICES_SIMULATED_DRIVE_STORE_H_
#define KORVEX_DEVICES_SIMULATED_DRIVE_STORE_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devices/simulated/change_counter.h"
#include "devices/simulated/simulated_drives.h"
#include "platform/win32_error.h"

namespace korvex::simulated {

// The folder of the simulated drives of a machine root.
std::filesystem::path DevicesFolder(const std::filesystem::path& machine_root);

// Update refuses to change anything while a drive folder holds a state
// file it cannot read, so nothing unreadable is ever overwritten.
class DriveStore : public SimulatedDrives {
 public:
  explicit DriveStore(std::filesystem::path machine_root);

  Win32Error Load(std::vector<SimulatedDrive>* drives,
                  std::vector<std::string>* problems) override;
  // Also raises the change counter when what scans and the namespace show
  // changed, and announces device changes in the node folder.
  Win32Error Update(const Change& change) override;

  ChangeCounter& Changes() { return changes_; }
  const ChangeCounter& Changes() const { return changes_; }

 private:
  const std::filesystem::path machine_root_;
  ChangeCounter changes_;
};

// Host folder name of a drive's serial number: its UTF-8 form. Empty when
// the serial cannot name a folder safely (empty, ".", "..", or holding
// '/', a control character or a leading '.').
std::string SerialFolderName(std::wstring_view serial);

}  // namespace korvex::simulated

#endif  // KORVEX_DEVICES_SIMULATED_DRIVE_STORE_H_
