#include "devices/simulated/simulated_drive_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/machine_root_test.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class SimulatedDriveBackendTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    backend_ = std::make_unique<SimulatedDriveBackend>(root_);
  }

  // Changes the drives as kvxsim would.
  void Change(const std::function<void(std::vector<SimulatedDrive>&)>& edit) {
    ASSERT_EQ(
        backend_->Store().Update([&](std::vector<SimulatedDrive>& drives) {
          edit(drives);
          return kErrorSuccess;
        }),
        kErrorSuccess);
  }

  void Attach(const std::wstring& serial,
              std::vector<SimulatedVolume> volumes = {}) {
    Change([&](std::vector<SimulatedDrive>& drives) {
      SimulatedDrive drive;
      drive.serial = serial;
      drive.product = L"Tapstone III";
      drive.volumes = std::move(volumes);
      drive.attached = true;
      drive.attach_order = drives.size() + 1;
      drives.push_back(drive);
    });
  }

  std::vector<AttachedVolume> Volumes() {
    std::vector<AttachedVolume> volumes;
    EXPECT_EQ(backend_->ListVolumes(&volumes), kErrorSuccess);
    return volumes;
  }

  std::wstring Letters() {
    std::wstring letters;
    for (const AttachedVolume& volume : Volumes()) letters += volume.letter;
    return letters;
  }

  std::unique_ptr<SimulatedDriveBackend> backend_;
};

TEST_F(SimulatedDriveBackendTest, VolumesFollowAttachDetachAndLock) {
  EXPECT_TRUE(Volumes().empty());
  Attach(L"A1", {{L'E', 0x07, L"NTFS"}, {L'F', 0x0C, L"FAT32"}});
  Attach(L"B2", {{L'G', 0x07, L"NTFS"}});
  const std::vector<AttachedVolume> volumes = Volumes();
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0],
            (AttachedVolume{L'E', L"NTFS", (root_ / "devices/A1/E").string(),
                            L"A1"}));
  EXPECT_EQ(volumes[1].file_system, L"FAT32");
  EXPECT_EQ(volumes[2].drive_serial, L"B2");

  Change([](auto& drives) { drives[0].attached = false; });
  EXPECT_EQ(Letters(), L"G");
  Change([](auto& drives) { drives[1].flags.locked = true; });
  EXPECT_EQ(Letters(), L"");
  Change([](auto& drives) {
    drives[0].attached = true;
    drives[1].flags.locked = false;
  });
  EXPECT_EQ(Letters(), L"EFG");
}

}  // namespace
}  // namespace korvex
