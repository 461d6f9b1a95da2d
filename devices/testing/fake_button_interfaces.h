// In-memory button interfaces of drives for tests: 1394 front panels and
// HID interfaces that a test adds, removes and feeds input to, with handles
// whose overlapped requests keep the contracts of DeviceInterfaces (a read
// stays pending until input comes, the device goes, or it is cancelled),
// and device-change notifications posted to the watcher's event loop when
// the test raises one.
//
// A handle reads the input sent after it was opened, each item once; a
// front panel's flush drops what it has not read yet.
#ifndef KORVEX_DEVICES_TESTING_FAKE_BUTTON_INTERFACES_H_
#define KORVEX_DEVICES_TESTING_FAKE_BUTTON_INTERFACES_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_interfaces.h"

namespace korvex {

class FakeButtonInterfaces final : public DeviceInterfaces {
 public:
  static constexpr std::chrono::milliseconds kTestWait{10000};

  FakeButtonInterfaces();
  ~FakeButtonInterfaces() override;

  // A 1394 front panel whose device information names drive `serial`.
  // Returns its path.
  std::wstring AddFrontPanel(std::wstring_view serial);
  // A HID interface named `name`; an empty manufacturer or serial number
  // is one the device does not have. Returns its path.
  std::wstring AddHid(std::wstring_view name, std::wstring_view manufacturer,
                      std::wstring_view serial_number);
  // The interface leaves: requests pending on it end with 1167, its
  // handles answer 1167 from now on, and it is no longer listed or opened.
  // Adding the same path again makes a new interface.
  void Remove(std::wstring_view path);

  // Reserving the front panel fails with `error` from now on (0: works
  // again). kErrorNotSupported is the answer of an old driver.
  void FailReserve(std::wstring_view path, Win32Error error);
  // Enumerating fails with `error` from now on (0: works again).
  void FailEnumerate(Win32Error error);

  // Input for every handle open on the interface now: a panel-input value
  // of a front panel, an input report of a HID interface.
  void SendPanelInput(std::wstring_view path, uint32_t value);
  void SendHidReport(std::wstring_view path, std::vector<uint8_t> report);

  // Posts `event` to the handler of every device-change watch, on the
  // watch's event loop.
  void RaiseDeviceChange(uint32_t event);
  // The same with a data block (a broadcast's).
  void RaiseDeviceEvent(uint32_t event, std::vector<uint8_t> data);

  // Wait, in real time and at most `timeout`: until a read is pending on
  // a handle of the interface; until no handle of it is open (at once when
  // none was opened). False on time-out.
  bool WaitForPendingRead(std::wstring_view path,
                          std::chrono::milliseconds timeout = kTestWait);
  bool WaitUntilClosed(std::wstring_view path,
                       std::chrono::milliseconds timeout = kTestWait);
  // While held, CancelIo on a handle of the interface blocks (a listener
  // slow to end); releasing lets every such call go on.
  void HoldCancel(std::wstring_view path, bool hold);
  // Waits, in real time, until a CancelIo is held on the interface.
  bool WaitForHeldCancel(std::wstring_view path,
                         std::chrono::milliseconds timeout = kTestWait);
  // Reserve requests made of the interface so far.
  int ReserveRequests(std::wstring_view path);

  Win32Error Enumerate(const Guid& interface_class,
                       std::vector<std::wstring>* paths) override;
  Win32Error Open(std::wstring_view path,
                  std::unique_ptr<DeviceHandle>* handle) override;
  Win32Error WatchDeviceChanges(
      EventLoop& loop, ChangeHandler on_change,
      std::unique_ptr<DeviceChangeWatch>* watch) override;
  Win32Error WatchDeviceEvents(
      EventLoop& loop, EventHandler on_event,
      std::unique_ptr<DeviceChangeWatch>* watch) override;

  struct State;

 private:
  // Shared with the handles and watches, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace korvex

#endif  // KORVEX_DEVICES_TESTING_FAKE_BUTTON_INTERFACES_H_
