// The attached simulated drives' volumes in the namespace: each volume of
// an attached, unlocked drive appears under its letter as a removable
// drive backed by $KORVEX_ROOT/devices/<serial>/<letter>.
#ifndef KORVEX_PLATFORM_POSIX_SIMULATED_VOLUME_SOURCE_H_
#define KORVEX_PLATFORM_POSIX_SIMULATED_VOLUME_SOURCE_H_

#include <vector>

#include "platform/posix/mount_table.h"

namespace korvex::posix {

class SimulatedVolumeSource : public VolumeSource {
 public:
  std::vector<MountEntry> Volumes() override;
};

// Registers one process-wide SimulatedVolumeSource with the mount table;
// later calls do nothing.
void RegisterSimulatedVolumeSource();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_SIMULATED_VOLUME_SOURCE_H_
