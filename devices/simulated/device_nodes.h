// The device nodes of the simulated interfaces under <root>/run/kvxdev (the
// layout is in simulated_device_interfaces.h): their names and paths, what a
// node file holds, keeping the drives' nodes in step with the drives, and
// the device-change log. `folder` is always a node folder, as
// DeviceNodesFolder gives it.
#ifndef KORVEX_DEVICES_SIMULATED_DEVICE_NODES_H_
#define KORVEX_DEVICES_SIMULATED_DEVICE_NODES_H_

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/simulated/simulated_drives.h"
#include "platform/device_interfaces.h"
#include "platform/posix/unique_fd.h"
#include "platform/win32_error.h"

namespace korvex::simulated {

enum class DeviceNodeKind {
  kFrontPanel,  // a drive's 1394 front-panel interface
  kDriveHid,    // a drive's HID interface
  kStrayHid,    // a HID device with no drive behind it
};

// What a node file says about its interface.
struct DeviceNode {
  DeviceNodeKind kind = DeviceNodeKind::kFrontPanel;
  std::wstring key;  // the drive's serial number, or the stray device's name
  bool old_driver = false;                    // front panel
  std::optional<std::wstring> manufacturer;   // HID
  std::optional<std::wstring> serial_string;  // HID

  friend bool operator==(const DeviceNode&, const DeviceNode&) = default;
};

Guid InterfaceClassOf(DeviceNodeKind kind);

// The node's file name: empty when `key` cannot name a file safely.
std::string DeviceNodeName(DeviceNodeKind kind, std::wstring_view key);
// "\\?\" and the name, as the interface's path.
std::wstring DeviceNodePath(std::string_view name);
// The name of the node a path names; empty for a path that names none.
std::string DeviceNodeNameOfPath(std::wstring_view path);

// UTF-8 lines of key=value; false for text that is not a node.
std::string FormatDeviceNode(const DeviceNode& node);
bool ParseDeviceNode(std::string_view text, DeviceNode* node);

// The nodes that `drive` presents while it is attached.
std::vector<DeviceNode> NodesOfDrive(const SimulatedDrive& drive);

// The node folder run/kvxdev of a machine root.
std::filesystem::path DeviceNodesFolder(
    const std::filesystem::path& machine_root);
// The node folder, opened (created on demand when `create`).
posix::UniqueFd OpenDeviceNodesFolder(const std::filesystem::path& folder,
                                      bool create);

// The node `name` as it stands now: 2 when it is missing or unreadable.
Win32Error ReadDeviceNode(const std::filesystem::path& folder,
                          const std::string& name, DeviceNode* node);

// Every readable node of the folder, ordered by name.
Win32Error ListDeviceNodes(
    const std::filesystem::path& folder,
    std::vector<std::pair<std::string, DeviceNode>>* nodes);

// A drive that stays attached and whose volumes arrive or leave: it was
// locked or unlocked, or its volumes changed while it was unlocked. A host
// sees its volumes come and go as on an attach, so the change is announced.
bool VolumesMoved(const SimulatedDrive& before, const SimulatedDrive& after);

// True when going from `before` to `after` makes or removes a drive's node
// or moves a drive's volumes: then SyncDriveNodes has work to do.
bool DeviceChangeDue(const std::vector<SimulatedDrive>& before,
                     const std::vector<SimulatedDrive>& after);

// Brings the drives' nodes in step with `after`: the nodes of attached
// drives are made or rewritten, the others removed (a stray device's nodes
// are left alone). Appends one device-change notification for each drive
// that arrived, left, gained or lost an interface, or whose volumes moved
// since `before`; a drive that left has kDbtDeviceRemoveComplete before it.
Win32Error SyncDriveNodes(const std::filesystem::path& folder,
                          const std::vector<SimulatedDrive>& before,
                          const std::vector<SimulatedDrive>& after);

// Makes a stray HID device's node (183 when it is there) or removes it (2
// when it is not), with its notification.
Win32Error AddStrayNode(const std::filesystem::path& folder,
                        const DeviceNode& node);
Win32Error RemoveStrayNode(const std::filesystem::path& folder,
                           std::wstring_view name);

// Appends one record to a node's input: 2 when the node is not present.
Win32Error AppendNodeInput(const std::filesystem::path& folder,
                           std::string_view name,
                           std::span<const uint8_t> payload);

// A broadcast: its data block is kept as broadcasts/<position>, where
// position is the size of the change log before its record, and the record
// is the event followed by that position (8 bytes, little-endian).
Win32Error AppendBroadcast(const std::filesystem::path& folder,
                           std::span<const uint8_t> block);
// The data block of the broadcast at `position`, at most
// kMaxDeviceEventBytes.
Win32Error ReadBroadcast(const std::filesystem::path& folder, uint64_t position,
                         std::string* block);

// Folder-relative names of the pieces of the layout.
inline constexpr char kNodesFolder[] = "nodes";
inline constexpr char kInputFolder[] = "input";
inline constexpr char kChangesLog[] = "changes";
inline constexpr char kBroadcastsFolder[] = "broadcasts";
// How many of the newest broadcasts' blocks are kept.
inline constexpr size_t kKeptBroadcasts = 64;
// Bytes of a broadcast's record in the change log.
inline constexpr size_t kBroadcastRecordBytes = 12;

}  // namespace korvex::simulated

#endif  // KORVEX_DEVICES_SIMULATED_DEVICE_NODES_H_
