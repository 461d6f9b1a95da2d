/*
 * Tests SimulatedDriveBackend against the drive store under the test's machine root: which volumes
 * it lists, when its change count moves, how a waiter wakes, and how a drive's security device
 * shares block 1 with the discrete command. The fixture builds one backend per test. Its helpers
 * edit the stored drives through Store().Update, as a separate simulator process would, and then
 * read back through the backend's own calls. Several tests open a second backend on the same root
 * to show that the count and the drives come from the shared store, not from one instance.
 */
#include "devices/simulated/simulated_drive_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/simulated/simulated_security_device.h"
#include "platform/testing/machine_root_test.h"
#include "shared/dev_info_fields.h"
#include "shared/usage_record.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class SimulatedDriveBackendTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // Built after the base SetUp so that root_ already names this test's machine root.
    backend_ = std::make_unique<SimulatedDriveBackend>(root_);
  }

  // Changes the drives as kvxsim would.
  void Change(const std::function<void(std::vector<SimulatedDrive>&)>& edit) {
    // An ASSERT_EQ failure in a void helper ends only this helper, so the calling test carries on
    // past a failed edit with the failure recorded.
    ASSERT_EQ(
        backend_->Store().Update([&](std::vector<SimulatedDrive>& drives) {
          edit(drives);
          // Success lets Update write the edited drives; a non-zero result would write nothing.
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
      // Stays above every order given so far as long as the fixture's drives are numbered 1, 2,
      // ... in turn: with two drives known, the next gets 3.
      drive.attach_order = drives.size() + 1;
      drives.push_back(drive);
    });
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void; on
  // failure the caller gets whatever ListVolumes left in the list.
  std::vector<AttachedVolume> Volumes() {
    std::vector<AttachedVolume> volumes;
    EXPECT_EQ(backend_->ListVolumes(&volumes), kErrorSuccess);
    return volumes;
  }

  std::wstring Letters() {
    std::wstring letters;
    // Letters in the backend's order, e.g. "EFG" for drive A1 (E, F) followed by B2 (G).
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
  // The path shows where each volume lives: devices/<serial>/<letter> under the machine root.
  EXPECT_EQ(volumes[0],
            (AttachedVolume{L'E', L"NTFS", (root_ / "devices/A1/E").string(),
                            L"A1"}));
  EXPECT_EQ(volumes[1].file_system, L"FAT32");
  EXPECT_EQ(volumes[2].drive_serial, L"B2");

  // Detaching A1 drops both of its volumes while the drive itself stays known.
  Change([](auto& drives) { drives[0].attached = false; });
  EXPECT_EQ(Letters(), L"G");
  // A locked drive lists no volume even while attached.
  Change([](auto& drives) { drives[1].flags.locked = true; });
  EXPECT_EQ(Letters(), L"");
  Change([](auto& drives) {
    drives[0].attached = true;
    drives[1].flags.locked = false;
  });
  // Reattaching keeps A1's first attach order, so its letters come before B2's again.
  EXPECT_EQ(Letters(), L"EFG");
}

TEST_F(SimulatedDriveBackendTest, ChangeCountMovesWithWhatScansShowOnly) {
  // A second backend of the same root, as another process would hold.
  SimulatedDriveBackend other(root_);
  struct Case {
    const char* what;
    std::function<void()> act;
    bool counts;
  };
  // One buffer serves both the status-page read and the block write below.
  std::array<uint8_t, kDriveBlockBytes> block{};
  // The cases run in order on one drive, KX1, which the first case attaches, and each later case
  // relies on the state the earlier ones left. Only changes a scan or the volume list would show
  // (attach, lock, unlock, a new volume, detach) move the count by one. A press, a consumed press,
  // a failure, a temperature, data, and a flag of a detached drive move it by none.
  const Case cases[] = {
      {"attach",
       [&] {
         Attach(L"KX1", {{L'E', 0x07, L"NTFS"}});
       },
       true},
      {"press",
       [&] { Change([](auto& drives) { ++drives[0].latched_presses; }); },
       false},
      {"the press read",
       [&] {
         ASSERT_EQ(backend_->VpdPage(L"KX1", kVpdPageStatus, block),
                   kErrorSuccess);
         // The one latched press shows as one status entry; reading it changes the drive, yet the
         // count stays.
         ASSERT_EQ(block[kVpdStatusEntriesOffset], 1);
       },
       false},
      {"mirror failure",
       [&] { Change([](auto& drives) { drives[0].mirror_failed = true; }); },
       false},
      {"temperature",
       [&] { Change([](auto& drives) { drives[0].temperature = 50; }); },
       false},
      {"data block",
       [&] {
         // A data block written through the backend itself also leaves the count alone.
         ASSERT_EQ(backend_->WriteBlocks(L"KX1", 1, 1, block), kErrorSuccess);
       },
       false},
      {"lock",
       [&] { Change([](auto& drives) { drives[0].flags.locked = true; }); },
       true},
      {"unlock",
       [&] { Change([](auto& drives) { drives[0].flags.locked = false; }); },
       true},
      {"volumes",
       [&] {
         Change([](auto& drives) {
           drives[0].volumes.push_back({L'F', 0x0C, L"FAT32"});
         });
       },
       true},
      {"detach",
       [&] { Change([](auto& drives) { drives[0].attached = false; }); }, true},
      {"a detached drive's flag",
       [&] { Change([](auto& drives) { drives[0].flags.mirror = true; }); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = backend_->ChangeCount();
    c.act();
    EXPECT_EQ(backend_->ChangeCount(), before + (c.counts ? 1 : 0));
    // The second backend on the same root reads the same count, so the count follows the shared
    // store rather than one backend's own calls.
    EXPECT_EQ(other.ChangeCount(), backend_->ChangeCount());
  }
}

TEST_F(SimulatedDriveBackendTest, AWaiterWakesOnAChangeMadeElsewhere) {
  const uint64_t seen = backend_->ChangeCount();
  // The waiter runs on its own thread and times how long WaitForChange blocked; the 30-second
  // limit is only an upper bound.
  auto waited = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t count =
        backend_->WaitForChange(seen, std::chrono::seconds(30));
    return std::make_pair(count, std::chrono::steady_clock::now() - start);
  });
  // Gives the waiter time to be waiting before the change is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The change comes through another backend's store, as it would from another process, so the
  // wake-up cannot rest on this backend's own calls.
  SimulatedDriveBackend other(root_);
  ASSERT_EQ(other.Store().Update([](std::vector<SimulatedDrive>& drives) {
    SimulatedDrive drive;
    drive.serial = L"KX9";
    drive.attached = true;
    drives.push_back(drive);
    return kErrorSuccess;
  }),
            kErrorSuccess);
  const auto [count, took] = waited.get();
  EXPECT_EQ(count, seen + 1);
  // Well under the 30-second limit, so the wake came from the change and not from the time-out.
  EXPECT_LT(took, std::chrono::seconds(10));

  // Nothing changes: the wait ends at its time-out with the same count.
  const auto start = std::chrono::steady_clock::now();
  // With no change, the wait returns the count it was given, and only after the full 200 ms.
  EXPECT_EQ(backend_->WaitForChange(count, std::chrono::milliseconds(200)),
            count);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(200));
}

// The security device of a drive that keeps a usage record serves the same
// block 1 as the discrete command, and the failures kvxsim sets hold for
// both ways.
TEST_F(SimulatedDriveBackendTest, SecurityDeviceServesTheDrivesBlockOne) {
  Attach(L"U1");
  // The usage flag is what gives this drive's scan record a security path.
  Change([](auto& drives) { drives[0].flags.usage = true; });
  std::vector<KVX_DEV_INFO_STRUCT> records;
  ASSERT_EQ(backend_->Scan(&records), kErrorSuccess);
  ASSERT_EQ(records.size(), 1u);
  const std::wstring path = FieldText(records[0].securityPath);
  EXPECT_EQ(path, SimulatedSecurityPath(L"U1"));
  std::unique_ptr<DeviceHandle> device;
  // Opened through the backend's button interfaces by the path the scan reported.
  ASSERT_EQ(backend_->ButtonInterfaces().Open(path, &device), kErrorSuccess);

  UsageRecord record = FreshUsageRecord();
  record.hddTemp = 77;
  SealUsageRecord(&record);
  const SecurityBuffer written = MakeSecurityBuffer(record);
  Event done(Event::ResetMode::kManual);
  // A manual-reset event in the overlapped structure; the calls below are checked by their return
  // values only.
  Overlapped overlapped{.event = &done};
  uint32_t bytes = 0;
  ASSERT_EQ(device->IoControl(kDiscreteWrite, written, {}, &bytes, &overlapped),
            kErrorSuccess);
  std::array<uint8_t, kDriveBlockBytes> block{};
  ASSERT_EQ(backend_->ReadBlocks(L"U1", 1, 1, block), kErrorSuccess);
  // Block 1 holds the record's bytes exactly, so a discrete write through the device lands where
  // ReadBlocks looks.
  EXPECT_EQ(std::memcmp(block.data(), &record, sizeof record), 0);

  // A read request built from an empty record; the device's answer goes to answer and its size to
  // bytes.
  SecurityBuffer read = MakeSecurityBuffer(UsageRecord{});
  SecurityBuffer answer{};
  ASSERT_EQ(device->IoControl(kDiscreteRead, read, answer, &bytes, &overlapped),
            kErrorSuccess);
  EXPECT_EQ(bytes, kSecurityBufferBytes);
  // The answer equals the buffer written, so both ways see the same block 1.
  EXPECT_EQ(answer, written);

  // The read failure makes both the device read and the backend's block read fail with
  // kErrorIoDevice.
  Change([](auto& drives) { drives[0].fail_usage_read = true; });
  EXPECT_EQ(device->IoControl(kDiscreteRead, read, answer, &bytes, &overlapped),
            kErrorIoDevice);
  EXPECT_EQ(backend_->ReadBlocks(L"U1", 1, 1, block), kErrorIoDevice);
  Change([](auto& drives) {
    drives[0].fail_usage_read = false;
    drives[0].fail_usage_write = true;
  });
  // A failed write leaves block 1 as it was: the empty record in read did not replace the earlier
  // one.
  EXPECT_EQ(device->IoControl(kDiscreteWrite, read, {}, &bytes, &overlapped),
            kErrorIoDevice);
  ASSERT_EQ(backend_->ReadBlocks(L"U1", 1, 1, block), kErrorSuccess);
  EXPECT_EQ(std::memcmp(block.data(), &record, sizeof record), 0);

  // Without its security device the record names none and none opens.
  Change([](auto& drives) { drives[0].security_device = false; });
  // Scanning again refills records for the same drive.
  ASSERT_EQ(backend_->Scan(&records), kErrorSuccess);
  EXPECT_EQ(records[0].securityPath[0], u'\0');
  EXPECT_EQ(backend_->ButtonInterfaces().Open(path, &device),
            kErrorFileNotFound);
}

}  // namespace
}  // namespace korvex
