// The device interfaces of the simulated drives.
//
// Every interface is a device node under <machine root>/run/kvxdev:
//
//   run/kvxdev/.lock          held (flock) by every change of the nodes
//   run/kvxdev/nodes/<name>   what the interface is (UTF-8 key=value),
//                             replaced atomically
//   run/kvxdev/input/<name>   its input, an append-only log of records
//   run/kvxdev/changes        device-change notifications, append-only
//
// A record is one length byte and that many bytes: a 4-byte panel-input
// value on a 1394 interface, a report on a HID interface, a 4-byte event
// code in `changes`. Writers append a record with one write; every reader
// keeps its own position, so each handle reads every input once, and
// inotify wakes the readers. A node's input file is unlinked when the
// device leaves, which ends the reads pending on it (1167); a device that
// arrives again gets a new file, so an old handle stays dead.
//
// The interface path of a node is "\\?\" followed by its name:
//   \\?\1394#KVX_FRONT_PANEL#<serial>#{65F23187-C97D-4279-864B-DFF61E40B46A}
//   \\?\HID#KVX_TAPSTONE#<serial>#{4D1E55B2-F16F-11CF-88CB-001111000030}
//   \\?\HID#STRAY#<name>#{4D1E55B2-F16F-11CF-88CB-001111000030}
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_INTERFACES_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_INTERFACES_H_

#include <filesystem>
#include <memory>

#include "devices/simulated/simulated_device_nodes.h"
#include "platform/device_interfaces.h"

namespace korvex::simulated {

// The interfaces of the drives of a machine root.
std::unique_ptr<DeviceInterfaces> NewSimulatedDeviceInterfaces(
    const std::filesystem::path& machine_root);

// The input side of the same nodes, for kvxsim and tests.
std::unique_ptr<SimulatedDeviceNodes> NewSimulatedDeviceNodes(
    const std::filesystem::path& machine_root);

}  // namespace korvex::simulated

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DEVICE_INTERFACES_H_
