// The drives of the drive simulator (kvxsim) as a DriveBackend: scans,
// drive requests and volumes read from the drive store of one machine root,
// and the device nodes of that root as the button interfaces.
#ifndef KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_BACKEND_H_
#define KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_BACKEND_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "devices/drive_backend.h"
#include "devices/simulated/drive_store.h"
#include "devices/simulated/simulated_device_nodes.h"
#include "devices/simulated/simulated_drives.h"
#include "platform/device_interfaces.h"

namespace korvex {

class SimulatedDriveBackend : public DriveBackend {
 public:
  // The drives of the machine root folder `machine_root`.
  explicit SimulatedDriveBackend(std::filesystem::path machine_root);

  // The store and the input side of the device nodes, for the simulator's
  // own tools (kvxsim and the manager's stand-in), which change the drives.
  SimulatedDrives& Store() { return store_; }
  SimulatedDeviceNodes& Nodes() { return *nodes_; }

  uint64_t ChangeCount() const override;
  Win32Error ListVolumes(std::vector<AttachedVolume>* volumes) override;
  Win32Error Scan(std::vector<KVX_DEV_INFO_STRUCT>* records) override;
  Win32Error VpdPage(std::wstring_view serial, uint8_t page,
                     std::span<uint8_t, kDriveBlockBytes> page_out) override;
  Win32Error SmartLog(std::wstring_view serial, uint8_t page,
                      std::span<uint8_t> buffer) override;
  Win32Error ReadBlocks(std::wstring_view serial, uint32_t block,
                        uint32_t count, std::span<uint8_t> data) override;
  Win32Error WriteBlocks(std::wstring_view serial, uint32_t block,
                         uint32_t count,
                         std::span<const uint8_t> data) override;
  DeviceInterfaces& ButtonInterfaces() override;
  uint64_t WaitForChange(uint64_t seen,
                         std::chrono::milliseconds timeout) override;

 private:
  const std::filesystem::path machine_root_;
  simulated::DriveStore store_;
  const std::unique_ptr<DeviceInterfaces> interfaces_;
  const std::unique_ptr<SimulatedDeviceNodes> nodes_;
  // The button interfaces with the drives' security devices beside them.
  const std::unique_ptr<DeviceInterfaces> with_security_;
};

// The simulated drives of the current machine root (KORVEX_ROOT), which
// stays theirs for the backend's life.
std::unique_ptr<SimulatedDriveBackend> NewSimulatedDriveBackend();

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_BACKEND_H_
