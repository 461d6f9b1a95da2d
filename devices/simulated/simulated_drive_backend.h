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
#include "platform/device_interfaces.h"
#include "platform/simulated_drives.h"

namespace korvex {

class SimulatedDriveBackend : public DriveBackend {
 public:
  // Owns both.
  SimulatedDriveBackend(std::unique_ptr<SimulatedDrives> store,
                        std::unique_ptr<DeviceInterfaces> interfaces);

  // The store itself, for the simulator's own tools (kvxsim and the
  // manager's stand-in), which change the drives.
  SimulatedDrives& Store() { return *store_; }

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
  const std::unique_ptr<SimulatedDrives> store_;
  const std::unique_ptr<DeviceInterfaces> interfaces_;
};

// The simulated drives of the current machine root (KORVEX_ROOT).
std::unique_ptr<SimulatedDriveBackend> NewSimulatedDriveBackend();

}  // namespace korvex

#endif  // KORVEX_DEVICES_SIMULATED_SIMULATED_DRIVE_BACKEND_H_
