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
  // Made before the mount table's list of sources, so it outlives the list.
  static SimulatedVolumeSource source;
  static std::once_flag once;
  std::call_once(once, [] { RegisterVolumeSource(&source); });
}

}  // namespace korvex::posix
