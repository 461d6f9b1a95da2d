/*
 * Tests the simulated device interfaces and device nodes against one machine root: the fixture's
 * DriveStore changes the drives, SimulatedDeviceNodes feeds input, stray HID devices and
 * broadcasts, and the DeviceInterfaces side is checked for what it enumerates, opens, reads and
 * reports to watches. Each test starts from the fixture's fresh root, so drives added by Put exist
 * only in that test. Watch tests drive an epoll event loop until a callback quits it with 0, with
 * a ten-second timer that quits with 1 so a missing event fails instead of hanging.
 */
#include "devices/simulated/simulated_device_interfaces.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "devices/simulated/device_nodes.h"
#include "devices/simulated/drive_store.h"
#include "platform/posix/epoll_event_loop.h"
#include "platform/testing/machine_root_test.h"
#include "platform/text.h"

namespace korvex::simulated {
namespace {

namespace fs = std::filesystem;

class SimulatedDeviceInterfacesTest : public korvex::testing::MachineRootTest {
 protected:
  // The interfaces and the nodes are built on root_ after the drive store, so all three share one
  // root and the nodes follow the drives that Put writes there.
  void SetUp() override {
    MachineRootTest::SetUp();
    drives_.emplace(root_);
    interfaces_ = NewSimulatedDeviceInterfaces(root_);
    nodes_ = NewSimulatedDeviceNodes(root_);
  }

  // Attaches (or, with attached false, detaches) a drive with the panel.
  void Put(const std::wstring& serial, SimulatedPanel panel,
           bool attached = true) {
    // Runs inside the store's Update, so the edit is written back and the interfaces see it. A
    // drive already in the store keeps its place and product and gets only the new attached flag
    // and panel; a new serial is appended with attach_order one past the current count, e.g. 1 for
    // the first drive.
    ASSERT_EQ(drives_->Update([&](std::vector<SimulatedDrive>& drives) {
      for (SimulatedDrive& drive : drives) {
        if (drive.serial != serial) continue;
        drive.attached = attached;
        drive.panel = panel;
        return kErrorSuccess;
      }
      SimulatedDrive drive;
      drive.serial = serial;
      drive.product = L"Tapstone II";
      drive.attached = attached;
      drive.attach_order = drives.size() + 1;
      drive.panel = panel;
      drives.push_back(drive);
      return kErrorSuccess;
    }),
              kErrorSuccess);
  }

  std::vector<std::wstring> Paths(const Guid& interface_class) {
    std::vector<std::wstring> paths;
    EXPECT_EQ(interfaces_->Enumerate(interface_class, &paths), kErrorSuccess);
    return paths;
  }

  // Expects exactly one interface of the class; with any other count it records a failure and
  // returns a null handle, which callers check before use.
  std::unique_ptr<DeviceHandle> OpenOnly(const Guid& interface_class) {
    std::vector<std::wstring> paths = Paths(interface_class);
    EXPECT_EQ(paths.size(), 1u);
    std::unique_ptr<DeviceHandle> handle;
    if (paths.size() == 1) {
      EXPECT_EQ(interfaces_->Open(paths[0], &handle), kErrorSuccess);
    }
    return handle;
  }

  static SimulatedPanel Panel(bool front_panel, bool hid) {
    SimulatedPanel panel;
    panel.front_panel_1394 = front_panel;
    panel.hid = hid;
    return panel;
  }

  std::optional<DriveStore> drives_;
  std::unique_ptr<DeviceInterfaces> interfaces_;
  std::unique_ptr<SimulatedDeviceNodes> nodes_;
};

// KX1 presents both interfaces and KX2 only HID, so the 1394 class lists KX1 alone and the HID
// class lists three: both drives and the stray mouse. Detaching KX1 drops its 1394 path, and after
// the mouse leaves only KX2's HID path is left.
TEST_F(SimulatedDeviceInterfacesTest, EnumeratesEachClassAndStrayDevices) {
  EXPECT_TRUE(Paths(kKvx1394FrontPanelClass).empty());
  Put(L"KX1", Panel(true, true));
  Put(L"KX2", Panel(false, true));
  ASSERT_EQ(nodes_->AttachStrayHid({L"mouse", L"Logi", L""}), kErrorSuccess);
  // A second stray of a name already present is refused, not replaced, whatever its strings.
  EXPECT_EQ(nodes_->AttachStrayHid({L"mouse", L"Logi", L""}),
            kErrorAlreadyExists);
  EXPECT_EQ(
      Paths(kKvx1394FrontPanelClass),
      std::vector<std::wstring>{L"\\\\?\\1394#KVX_FRONT_PANEL#KX1#"
                                L"{65F23187-C97D-4279-864B-DFF61E40B46A}"});
  EXPECT_EQ(Paths(kHidInterfaceClass).size(), 3u);
  Put(L"KX1", Panel(true, true), false);
  EXPECT_TRUE(Paths(kKvx1394FrontPanelClass).empty());
  EXPECT_EQ(nodes_->DetachStrayHid(L"mouse"), kErrorSuccess);
  EXPECT_EQ(Paths(kHidInterfaceClass).size(), 1u);
}

TEST_F(SimulatedDeviceInterfacesTest, FrontPanelAnswersItsRequests) {
  Put(L"KX0001", Panel(true, false));
  std::unique_ptr<DeviceHandle> handle = OpenOnly(kKvx1394FrontPanelClass);
  ASSERT_NE(handle, nullptr);
  Event event(Event::ResetMode::kAuto);
  Overlapped overlapped{&event};
  uint32_t bytes = 0;
  EXPECT_EQ(
      handle->IoControl(kIoctlReservePanelInput, {}, {}, &bytes, &overlapped),
      kErrorSuccess);
  // The reservation is the first handle's while it lives.
  {
    // The second handle lives only inside this block; its reservation fails while the first handle
    // still holds one.
    std::unique_ptr<DeviceHandle> second = OpenOnly(kKvx1394FrontPanelClass);
    EXPECT_EQ(
        second->IoControl(kIoctlReservePanelInput, {}, {}, &bytes, &overlapped),
        kErrorBusy);
  }
  uint8_t info[kPanelDeviceInfoBytes];
  // A 200-byte buffer is short of the full info size, so the request fails instead of filling part
  // of it.
  EXPECT_EQ(handle->IoControl(kIoctlGetDeviceInfo, {},
                              std::span(info).first(200), &bytes, &overlapped),
            kErrorInsufficientBuffer);
  ASSERT_EQ(
      handle->IoControl(kIoctlGetDeviceInfo, {}, info, &bytes, &overlapped),
      kErrorSuccess);
  EXPECT_EQ(bytes, kPanelDeviceInfoBytes);
  uint32_t size = 0;
  // The first four bytes of the info hold its own size.
  std::memcpy(&size, info, 4);
  EXPECT_EQ(size, kPanelDeviceInfoBytes);
  // The serial sits as UTF-16LE at byte 128 in an 80-byte field; c_str() cuts the decoded text at
  // its first NUL, so the comparison sees only "KX0001".
  EXPECT_EQ(
      DecodeUtf16Le(std::string(reinterpret_cast<const char*>(info) + 128, 80))
          .c_str(),
      std::wstring(L"KX0001"));
  // A 1394 front-panel handle has no plain reads or HID strings; both fail as invalid functions.
  EXPECT_EQ(handle->Read(info, &bytes, &overlapped), kErrorInvalidFunction);
  std::wstring text;
  EXPECT_EQ(handle->GetHidManufacturer(&text), kErrorInvalidFunction);

  // Input sent before a flush is dropped; a read then waits for the next.
  ASSERT_EQ(nodes_->SendPanelInput(L"KX0001", 0x1234), kErrorSuccess);
  EXPECT_EQ(
      handle->IoControl(kIoctlFlushPanelInput, {}, {}, &bytes, &overlapped),
      kErrorSuccess);
  uint8_t value[4] = {};
  // With no input left after the flush, the read cannot finish now, so it stays pending and a
  // non-waiting query reports it incomplete.
  ASSERT_EQ(
      handle->IoControl(kIoctlReadPanelInput, {}, value, &bytes, &overlapped),
      kErrorIoPending);
  EXPECT_EQ(handle->GetOverlappedResult(&overlapped, &bytes, false),
            kErrorIoIncomplete);
  ASSERT_EQ(nodes_->SendPanelInput(L"KX0001", kPanelInputButton),
            kErrorSuccess);
  // The auto-reset event is signalled when the pending read completes with the button value sent
  // after it.
  EXPECT_TRUE(event.Wait(10000));
  EXPECT_EQ(handle->GetOverlappedResult(&overlapped, &bytes, true),
            kErrorSuccess);
  EXPECT_EQ(bytes, 4u);
  uint32_t read_value = 0;
  std::memcpy(&read_value, value, 4);
  EXPECT_EQ(read_value, kPanelInputButton);

  // A cancelled read ends with 995; a read on a departed device with 1167.
  ASSERT_EQ(
      handle->IoControl(kIoctlReadPanelInput, {}, value, &bytes, &overlapped),
      kErrorIoPending);
  EXPECT_EQ(handle->CancelIo(), kErrorSuccess);
  EXPECT_EQ(handle->GetOverlappedResult(&overlapped, &bytes, true),
            kErrorOperationAborted);
  ASSERT_EQ(
      handle->IoControl(kIoctlReadPanelInput, {}, value, &bytes, &overlapped),
      kErrorIoPending);
  // Detaching the drive unlinks its input file, which ends the read pending on it; sending to the
  // departed drive then finds no interface.
  Put(L"KX0001", Panel(true, false), false);
  EXPECT_EQ(handle->GetOverlappedResult(&overlapped, &bytes, true),
            kErrorDeviceNotConnected);
  EXPECT_EQ(nodes_->SendPanelInput(L"KX0001", kPanelInputButton),
            kErrorFileNotFound);
}

// A panel with old_driver set opens and enumerates like any other but refuses the reserve request.
TEST_F(SimulatedDeviceInterfacesTest, OldDriverDoesNotSupportReserve) {
  SimulatedPanel panel = Panel(true, false);
  panel.old_driver = true;
  Put(L"KX0001", panel);
  std::unique_ptr<DeviceHandle> handle = OpenOnly(kKvx1394FrontPanelClass);
  ASSERT_NE(handle, nullptr);
  uint32_t bytes = 0;
  Event event(Event::ResetMode::kAuto);
  Overlapped overlapped{&event};
  EXPECT_EQ(
      handle->IoControl(kIoctlReservePanelInput, {}, {}, &bytes, &overlapped),
      kErrorNotSupported);
}

TEST_F(SimulatedDeviceInterfacesTest, HidReportsAndStrings) {
  SimulatedPanel panel = Panel(false, true);
  panel.hid_manufacturer = L"KORVEX";
  Put(L"KX0001", panel);
  std::unique_ptr<DeviceHandle> handle = OpenOnly(kHidInterfaceClass);
  ASSERT_NE(handle, nullptr);
  std::wstring text;
  EXPECT_EQ(handle->GetHidManufacturer(&text), kErrorSuccess);
  EXPECT_EQ(text, L"KORVEX");
  // The HID serial-number string comes from the drive's serial.
  EXPECT_EQ(handle->GetHidSerialNumber(&text), kErrorSuccess);
  EXPECT_EQ(text, L"KX0001");

  const uint8_t report[] = {0x01, 0x02, 0x7F};
  ASSERT_EQ(nodes_->SendHidReport(L"KX0001", report), kErrorSuccess);
  // An empty report is rejected, so the only report queued is the three-byte one.
  EXPECT_EQ(nodes_->SendHidReport(L"KX0001", {}), kErrorInvalidParameter);
  uint8_t buffer[2] = {};
  uint32_t bytes = 0;
  Event event(Event::ResetMode::kAuto);
  Overlapped overlapped{&event};
  // Cut to the reader's buffer.
  ASSERT_EQ(handle->Read(buffer, &bytes, &overlapped), kErrorSuccess);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(buffer[1], 0x02);

  ASSERT_EQ(nodes_->AttachStrayHid({L"pad", L"", L""}), kErrorSuccess);
  std::vector<std::wstring> paths = Paths(kHidInterfaceClass);
  ASSERT_EQ(paths.size(), 2u);
  std::unique_ptr<DeviceHandle> stray;
  // The stray is taken as the second path, after the drive's HID interface.
  ASSERT_EQ(interfaces_->Open(paths[1], &stray), kErrorSuccess);
  // The stray was attached with an empty manufacturer, so the device has no such string and the
  // query fails rather than returning empty text.
  EXPECT_EQ(stray->GetHidManufacturer(&text), kErrorGenFailure);
  // A path that names no node fails to open.
  EXPECT_EQ(interfaces_->Open(L"\\\\?\\HID#nothing", &stray),
            kErrorFileNotFound);
}

TEST_F(SimulatedDeviceInterfacesTest, ChangeWatchReportsArrivalsAndRemovals) {
  std::unique_ptr<EventLoop> loop = posix::NewEpollEventLoop();
  ASSERT_NE(loop, nullptr);
  std::vector<uint32_t> events;
  std::unique_ptr<DeviceChangeWatch> watch;
  // The callback quits the loop with 0 on the third event, so Run returns 0 only when all three
  // arrived before the timer.
  ASSERT_EQ(interfaces_->WatchDeviceChanges(
                *loop,
                [&](uint32_t event) {
                  events.push_back(event);
                  if (events.size() == 3) loop->Quit(0);
                },
                &watch),
            kErrorSuccess);
  // An arrival, a removal and a stray arrival each give one nodes-changed event; the change watch
  // reports no removal event of its own.
  Put(L"KX1", Panel(true, false));
  Put(L"KX1", Panel(true, false), false);
  ASSERT_EQ(nodes_->AttachStrayHid({L"pad", L"X", L""}), kErrorSuccess);
  loop->SetTimer(10000, false, [&] { loop->Quit(1); });
  EXPECT_EQ(loop->Run(), 0);
  EXPECT_EQ(events, std::vector<uint32_t>(3, kDbtDevNodesChanged));
}

TEST_F(SimulatedDeviceInterfacesTest, EventWatchSeesRemovalsAndBroadcasts) {
  std::unique_ptr<EventLoop> loop = posix::NewEpollEventLoop();
  ASSERT_NE(loop, nullptr);
  struct Seen {
    uint32_t event;
    std::vector<uint8_t> data;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> events;
  std::unique_ptr<DeviceChangeWatch> watch;
  ASSERT_EQ(interfaces_->WatchDeviceEvents(
                *loop,
                [&](uint32_t event, std::span<const uint8_t> data) {
                  events.push_back({event, {data.begin(), data.end()}});
                  if (events.size() == 5) loop->Quit(0);
                },
                &watch),
            kErrorSuccess);
  // Attaching gives nodes-changed; detaching gives remove-complete followed by nodes-changed, as
  // the expected list shows.
  Put(L"KX1", Panel(true, false));
  Put(L"KX1", Panel(true, false), false);
  // A block longer than a change record can hold, and the largest one.
  std::vector<uint8_t> block(600, 0x5A);
  block[0] = 1;
  ASSERT_EQ(nodes_->Broadcast(block), kErrorSuccess);
  const std::vector<uint8_t> largest(kMaxDeviceEventBytes, 7);
  ASSERT_EQ(nodes_->Broadcast(largest), kErrorSuccess);
  // Empty and over-long blocks are refused and reach no watch, so exactly five events are
  // expected.
  EXPECT_EQ(nodes_->Broadcast({}), kErrorInvalidParameter);
  const std::vector<uint8_t> too_long(kMaxDeviceEventBytes + 1, 7);
  EXPECT_EQ(nodes_->Broadcast(too_long), kErrorInvalidParameter);
  loop->SetTimer(10000, false, [&] { loop->Quit(1); });
  EXPECT_EQ(loop->Run(), 0);
  const std::vector<Seen> expected = {
      {kDbtDevNodesChanged, {}},  {kDbtDeviceRemoveComplete, {}},
      {kDbtDevNodesChanged, {}},  {kDbtUserDefined, block},
      {kDbtUserDefined, largest},
  };
  EXPECT_TRUE(events == expected) << events.size();
}

TEST_F(SimulatedDeviceInterfacesTest, OnlyTheNewestBroadcastsAreKept) {
  const std::vector<uint8_t> block(400, 1);
  // Sends six more broadcasts than are kept, so the older ones must have been deleted.
  for (size_t i = 0; i < kKeptBroadcasts + 6; ++i) {
    ASSERT_EQ(nodes_->Broadcast(block), kErrorSuccess);
  }
  size_t files = 0;
  for (const auto& entry :
       fs::directory_iterator(DeviceNodesFolder(root_) / kBroadcastsFolder)) {
    // No file whose name starts with a dot may be left in the folder.
    EXPECT_EQ(entry.path().filename().string()[0] == '.', false);
    ++files;
  }
  EXPECT_EQ(files, kKeptBroadcasts);
}

TEST_F(SimulatedDeviceInterfacesTest, LockAndUnlockAreDeviceChanges) {
  // Volumes leave with a lock and come back with an unlock, as they would
  // on a host, so a monitor rescans and no longer reads "LOCKED".
  Put(L"KX1", Panel(false, false));
  // Edits the first drive of the store inside Update, so each edit is one store change.
  auto change = [&](const std::function<void(SimulatedDrive&)>& edit) {
    ASSERT_EQ(drives_->Update([&](std::vector<SimulatedDrive>& drives) {
      edit(drives[0]);
      return kErrorSuccess;
    }),
              kErrorSuccess);
  };
  std::unique_ptr<EventLoop> loop = posix::NewEpollEventLoop();
  ASSERT_NE(loop, nullptr);
  std::vector<uint32_t> events;
  std::unique_ptr<DeviceChangeWatch> watch;
  ASSERT_EQ(
      interfaces_->WatchDeviceChanges(
          *loop, [&](uint32_t event) { events.push_back(event); }, &watch),
      kErrorSuccess);
  // Runs the loop for 300 ms to collect whatever events the last change caused, then returns the
  // total so far.
  auto events_now = [&] {
    loop->SetTimer(300, false, [&] { loop->Quit(0); });
    loop->Run();
    return events.size();
  };

  change([](SimulatedDrive& drive) { drive.flags.locked = true; });
  EXPECT_EQ(events_now(), 1u);
  change([](SimulatedDrive& drive) { drive.flags.locked = false; });
  EXPECT_EQ(events_now(), 2u);
  change([](SimulatedDrive& drive) {
    drive.volumes.push_back({L'E', 0x07, L"NTFS"});
  });
  EXPECT_EQ(events_now(), 3u);
  // Neither a press nor a change of what no scan shows is a device change.
  change([](SimulatedDrive& drive) { ++drive.latched_presses; });
  change([](SimulatedDrive& drive) { drive.temperature = 50; });
  EXPECT_EQ(events_now(), 3u);
  EXPECT_EQ(events, std::vector<uint32_t>(3, kDbtDevNodesChanged));
}

}  // namespace
}  // namespace korvex::simulated
