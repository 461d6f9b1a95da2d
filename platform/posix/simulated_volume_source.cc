#include "platform/posix/simulated_volume_source.h"

#include <mutex>

#include "platform/posix/simulated_drives.h"

namespace korvex::posix {

std::vector<MountEntry> SimulatedVolumeSource::Volumes() {
  std::vector<MountEntry> entries;
  for (const SimulatedMount& mount : AttachedSimulatedMounts()) {
    entries.push_back({.prefix = std::wstring{mount.letter, L':'},
                       .host_dir = mount.host_dir.string(),
                       .type = DriveType::kRemovable});
  }
  return entries;
}

void RegisterSimulatedVolumeSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives as long as the process: the mount table may consult it from
    // any thread until the very end.
    RegisterVolumeSource(new SimulatedVolumeSource);
  });
}

}  // namespace korvex::posix
