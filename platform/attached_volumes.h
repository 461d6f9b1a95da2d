// The volumes that come and go with the drives attached to the host, as
// the namespace shows them under their letters. The namespace is given a
// source of them (the drive backend) instead of finding one itself, so a
// program and its tests decide which drives it sees.
#ifndef KORVEX_PLATFORM_ATTACHED_VOLUMES_H_
#define KORVEX_PLATFORM_ATTACHED_VOLUMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

// One readable volume of an attached drive.
struct AttachedVolume {
  wchar_t letter = 0;         // uppercase
  std::wstring file_system;   // "NTFS", "FAT32", ...
  std::string host_dir;       // absolute host folder that holds its content
  std::wstring drive_serial;  // the drive it belongs to

  friend bool operator==(const AttachedVolume&,
                         const AttachedVolume&) = default;
};

class AttachedVolumes {
 public:
  virtual ~AttachedVolumes() = default;

  // A number that grows with every attach, detach, lock, unlock and volume
  // change of any drive. Costs no system call, so a caller may compare it
  // on every lookup to learn whether what it holds about drives is stale.
  // Safe from any thread.
  virtual uint64_t ChangeCount() const = 0;

  // The readable volumes of the attached drives now, in attach order; a
  // letter that two drives claim goes to the earlier one. A locked drive
  // has none. Fails only when the backend's state cannot be read. Safe from
  // any thread.
  virtual Win32Error ListVolumes(std::vector<AttachedVolume>* volumes) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_ATTACHED_VOLUMES_H_
