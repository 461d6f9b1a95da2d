// An in-memory DriveBackend for tests: drives are plain records that a test
// attaches, detaches, locks and presses directly, with no files, and every
// change bumps the change counter as a real backend would. Button
// interfaces are whatever DeviceInterfaces the test hands in.
#ifndef KORVEX_DEVICES_TESTING_FAKE_DRIVE_BACKEND_H_
#define KORVEX_DEVICES_TESTING_FAKE_DRIVE_BACKEND_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/drive_backend.h"

namespace korvex {

struct FakeDrive {
  std::wstring serial;
  std::wstring product = L"Tapstone";
  bool locked = false;
  bool unlock_blocked = false;
  bool poll_button = false;  // the button is read through the status page
  bool own_backup = false;
  bool mirror = false;  // a two-disk model that reports mirror failures
  bool mirror_failed = false;
  uint32_t latched_presses = 0;
  uint32_t temperature = 35;
  std::vector<AttachedVolume> volumes{};  // drive_serial is filled in
  std::vector<uint8_t> links{};           // VPD 0xC2 codes
  std::map<uint32_t, std::vector<uint8_t>> blocks{};
  // Raw pages that stand in for the ones built from the fields above:
  // VPD 0xC2 and the SMART log, each when not empty.
  std::vector<uint8_t> interfaces_page{};
  std::vector<uint8_t> smart_page{};
  // Sets the fields of the scan record that the ones above do not cover;
  // runs last.
  std::function<void(KVX_DEV_INFO_STRUCT&)> shape_record{};
};

class FakeDriveBackend : public DriveBackend {
 public:
  // `interfaces` is not owned; a test that calls ButtonInterfaces() must
  // give one.
  explicit FakeDriveBackend(DeviceInterfaces* interfaces = nullptr);

  // What a test does to the drives. Each bumps the change counter, except
  // Press, which a drive reports through its status page only.
  void Attach(FakeDrive drive);
  void Detach(const std::wstring& serial);
  void SetLocked(const std::wstring& serial, bool locked);
  void Press(const std::wstring& serial);
  // Fails every later call that reads the backend's state (a store that
  // cannot be read) while set.
  void SetBroken(bool broken);
  // How often ListVolumes and Scan were called: tests check that a caller
  // reuses what it holds while nothing changed.
  int list_calls() const { return list_calls_.load(); }
  int scan_calls() const { return scan_calls_.load(); }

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
  FakeDrive* FindLocked(std::wstring_view serial);
  void ChangedLocked();

  DeviceInterfaces* interfaces_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeDrive> drives_;  // attached, in attach order
  bool broken_ = false;
  std::atomic<uint64_t> change_count_{1};
  std::atomic<int> list_calls_{0};
  std::atomic<int> scan_calls_{0};
};

// The number of blocks a fake drive has.
inline constexpr uint32_t kFakeDriveBlocks = 16;

}  // namespace korvex

#endif  // KORVEX_DEVICES_TESTING_FAKE_DRIVE_BACKEND_H_
