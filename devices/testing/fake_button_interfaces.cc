/*
 * In-memory front panels and HID interfaces for tests, with one mutex and one condition variable
 * in a shared State guarding every device, handle and watch. The test adds, removes and feeds
 * devices by path. Each Open creates a FakeHandle that registers itself in its Device's handle
 * list, so input sent to a path reaches every handle open on it; the input either completes that
 * handle's single pending read or waits in its queue for the next read. Every completion, newly
 * pending read and handle close signals the condition variable, and the WaitFor and WaitUntil
 * helpers block on it with a time-out. Watches keep their handlers in State and post each raised
 * event to their own event loop.
 */
#include "devices/testing/fake_button_interfaces.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace korvex {

namespace {

enum class Kind { kFrontPanel, kHid };

class FakeHandle;

// One interface as the test sees it. It is shared between the map in State and its open handles,
// so a handle keeps a removed or replaced device alive.
struct Device {
  Kind kind = Kind::kFrontPanel;
  std::wstring serial;  // of the front panel's device information
  std::wstring manufacturer;
  std::wstring serial_number;
  // Set by Remove. The entry stays in the map, so open handles and ReserveRequests still find it.
  bool gone = false;
  Win32Error reserve_error = kErrorSuccess;
  int reserve_requests = 0;
  // Set by HoldCancel. cancels_waiting counts the CancelIo calls currently blocked on it, and
  // WaitForHeldCancel reads that count.
  bool cancel_held = false;
  int cancels_waiting = 0;
  // Raw pointers: each FakeHandle adds itself in its constructor and erases itself in its
  // destructor, both under the mutex.
  std::vector<FakeHandle*> handles;
};

struct Watch {
  EventLoop* loop;
  DeviceInterfaces::EventHandler on_event;
};

}  // namespace

struct FakeButtonInterfaces::State {
  std::mutex mutex;
  std::condition_variable changed;  // a read went pending, a handle closed
  // std::less<> lets find take a wstring_view without building a temporary wstring.
  std::map<std::wstring, std::shared_ptr<Device>, std::less<>> devices;
  Win32Error enumerate_error = kErrorSuccess;
  std::map<uint64_t, Watch> watches;
  // Pre-incremented when a watch is added, so the first id is 1.
  uint64_t next_watch = 0;
};

namespace {

using State = FakeButtonInterfaces::State;

class FakeHandle final : public DeviceHandle {
 public:
  FakeHandle(std::shared_ptr<State> state, std::shared_ptr<Device> device)
      : state_(std::move(state)), device_(std::move(device)) {
    device_->handles.push_back(this);  // the caller holds the lock
  }

  // A read still pending ends as aborted before the handle leaves the list. The notify lets
  // WaitUntilClosed see the list empty.
  ~FakeHandle() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    CompleteLocked(kErrorOperationAborted, {});
    std::erase(device_->handles, this);
    state_->changed.notify_all();
  }

  Win32Error IoControl(uint32_t code, std::span<const uint8_t> /*input*/,
                       std::span<uint8_t> output, uint32_t* bytes_returned,
                       Overlapped* overlapped) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (device_->kind != Kind::kFrontPanel) return kErrorInvalidFunction;
    // While a read is pending, any other request is refused as busy, reserve and flush included.
    if (pending_) return kErrorBusy;
    if (device_->gone) return kErrorDeviceNotConnected;
    switch (code) {
      case kIoctlReservePanelInput:
        // Every attempt is counted, failed ones too, so ReserveRequests reports attempts rather
        // than successes.
        ++device_->reserve_requests;
        if (device_->reserve_error != kErrorSuccess) {
          return device_->reserve_error;
        }
        return CompleteAtOnce(overlapped, 0, bytes_returned);
      case kIoctlFlushPanelInput:
        // Only queued input is dropped; flush cannot run while a read is pending, because that
        // case was refused above.
        input_.clear();
        return CompleteAtOnce(overlapped, 0, bytes_returned);
      case kIoctlGetDeviceInfo: {
        if (output.size() < kPanelDeviceInfoBytes) {
          return kErrorInsufficientBuffer;
        }
        // The block is zeroed, its first bytes carry its own size in host byte order, and the
        // serial follows at its offset.
        std::fill_n(output.begin(), kPanelDeviceInfoBytes, 0);
        const uint32_t size = kPanelDeviceInfoBytes;
        std::memcpy(output.data(), &size, sizeof size);
        // UTF-16LE, keeping a terminating zero within the information.
        size_t at = kPanelDeviceInfoSerialOffset;
        for (wchar_t c : device_->serial) {
          // The loop stops once a character would reach the last byte, so at least that byte stays
          // zero. For example, with 8 bytes and the serial at offset 4, one character fills bytes
          // 4 and 5 and bytes 6 and 7 stay zero. Only the low 16 bits of each wchar_t are written.
          if (at + 2 >= kPanelDeviceInfoBytes) break;
          output[at++] = static_cast<uint8_t>(c & 0xFF);
          output[at++] = static_cast<uint8_t>((c >> 8) & 0xFF);
        }
        return CompleteAtOnce(overlapped, kPanelDeviceInfoBytes,
                              bytes_returned);
      }
      case kIoctlReadPanelInput:
        if (output.size() < kPanelInputBytes) return kErrorInsufficientBuffer;
        return StartReadLocked(output, bytes_returned, overlapped);
      default:
        return kErrorInvalidFunction;
    }
  }

  Win32Error Read(std::span<uint8_t> buffer, uint32_t* bytes_read,
                  Overlapped* overlapped) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (device_->kind != Kind::kHid) return kErrorInvalidFunction;
    if (pending_) return kErrorBusy;
    if (device_->gone) return kErrorDeviceNotConnected;
    return StartReadLocked(buffer, bytes_read, overlapped);
  }

  Win32Error GetOverlappedResult(Overlapped* overlapped, uint32_t* bytes,
                                 bool wait) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Counts as pending only if the pending read uses this same overlapped record. Any other
    // record is reported from the values last stored in it.
    auto pending = [&] {
      return pending_.has_value() && pending_->overlapped == overlapped;
    };
    if (pending()) {
      // Without wait the caller has to poll. With wait the call sleeps until CompleteLocked clears
      // pending_ and notifies, which happens on delivery, CancelIo, Remove or handle destruction.
      if (!wait) return kErrorIoIncomplete;
      state_->changed.wait(lock, [&] { return !pending(); });
    }
    if (bytes != nullptr) *bytes = overlapped->bytes;
    return overlapped->status;
  }

  Win32Error CancelIo() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // While held, the call registers in cancels_waiting and notifies so WaitForHeldCancel wakes,
    // then blocks (releasing the mutex) until HoldCancel(false). Only after that is the pending
    // read aborted, which leaves a window a test can act in.
    if (device_->cancel_held) {
      ++device_->cancels_waiting;
      state_->changed.notify_all();
      state_->changed.wait(lock, [&] { return !device_->cancel_held; });
      --device_->cancels_waiting;
    }
    // With no read pending this does nothing and still reports success.
    CompleteLocked(kErrorOperationAborted, {});
    return kErrorSuccess;
  }

  Win32Error GetHidManufacturer(std::wstring* text) override {
    return HidString(&Device::manufacturer, text);
  }
  Win32Error GetHidSerialNumber(std::wstring* text) override {
    return HidString(&Device::serial_number, text);
  }

  // With the lock held: input for this handle.
  void DeliverLocked(std::vector<uint8_t> input) {
    // Each item goes to exactly one place, the waiting read or else the queue, so every item is
    // read once and in arrival order.
    if (pending_) {
      CompleteLocked(kErrorSuccess, input);
    } else {
      input_.push_back(std::move(input));
    }
  }

  // With the lock held: the pending request, if any, ends with `status`
  // and the input copied into its buffer, cut to the buffer's size.
  void CompleteLocked(Win32Error status, std::span<const uint8_t> input) {
    if (!pending_) return;
    // Copied and reset before the buffer is filled, so pending_ is already empty when waiters are
    // notified.
    const Pending pending = *pending_;
    pending_.reset();
    // Input longer than the buffer is cut: 6 bytes into a 4-byte buffer copies 4 and reports 4,
    // and the rest is lost. An abort passes no input, so it reports 0 bytes.
    const size_t size = std::min(input.size(), pending.buffer.size());
    std::copy_n(input.begin(), size, pending.buffer.begin());
    pending.overlapped->status = status;
    pending.overlapped->bytes = static_cast<uint32_t>(size);
    if (pending.overlapped->event != nullptr) pending.overlapped->event->Set();
    state_->changed.notify_all();
  }

  bool ReadPendingLocked() const { return pending_.has_value(); }

 private:
  struct Pending {
    Overlapped* overlapped;
    std::span<uint8_t> buffer;
  };

  Win32Error HidString(std::wstring Device::*member, std::wstring* text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (device_->kind != Kind::kHid) return kErrorInvalidFunction;
    if (device_->gone) return kErrorDeviceNotConnected;
    // The member pointer selects either the manufacturer or the serial number of the shared
    // Device.
    const std::wstring& value = (*device_).*member;
    // An empty string means the device lacks that string, and the call fails. Otherwise the value
    // is cut to kMaxHidStringUnits units.
    if (value.empty()) return kErrorGenFailure;
    *text = value.substr(0, kMaxHidStringUnits);
    return kErrorSuccess;
  }

  // Fills whichever of the byte count and the overlapped record the caller gave and sets the
  // event, so synchronous and overlapped callers see the same result.
  Win32Error CompleteAtOnce(Overlapped* overlapped, uint32_t bytes,
                            uint32_t* bytes_returned) {
    if (bytes_returned != nullptr) *bytes_returned = bytes;
    if (overlapped != nullptr) {
      overlapped->status = kErrorSuccess;
      overlapped->bytes = bytes;
      if (overlapped->event != nullptr) overlapped->event->Set();
    }
    return kErrorSuccess;
  }

  Win32Error StartReadLocked(std::span<uint8_t> buffer,
                             uint32_t* bytes_returned, Overlapped* overlapped) {
    // Queued input is served at once, even without an overlapped record. A record is required only
    // when nothing is queued and the read must stay pending.
    if (!input_.empty()) {
      const std::vector<uint8_t> input = std::move(input_.front());
      input_.pop_front();
      const size_t size = std::min(input.size(), buffer.size());
      std::copy_n(input.begin(), size, buffer.begin());
      return CompleteAtOnce(overlapped, static_cast<uint32_t>(size),
                            bytes_returned);
    }
    if (overlapped == nullptr) return kErrorInvalidParameter;
    // The record is marked pending and its event reset before pending_ is set, so the event fires
    // only when CompleteLocked sets it. The notify wakes WaitForPendingRead.
    overlapped->status = kErrorIoPending;
    overlapped->bytes = 0;
    if (overlapped->event != nullptr) overlapped->event->Reset();
    pending_ = Pending{overlapped, buffer};
    state_->changed.notify_all();
    return kErrorIoPending;
  }

  const std::shared_ptr<State> state_;
  const std::shared_ptr<Device> device_;
  // Holds input delivered while no read was pending. It starts empty, so a handle sees only input
  // sent after it was opened.
  std::deque<std::vector<uint8_t>> input_;
  // At most one outstanding read per handle.
  std::optional<Pending> pending_;
};

class FakeWatch final : public DeviceChangeWatch {
 public:
  FakeWatch(std::shared_ptr<State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  // Erasing the entry stops further posts. Tasks already posted still run with their own copy of
  // the handler.
  ~FakeWatch() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->watches.erase(id_);
  }

 private:
  const std::shared_ptr<State> state_;
  const uint64_t id_;
};

std::wstring InterfacePath(std::wstring_view bus, std::wstring_view name,
                           const Guid& interface_class) {
  // Builds "\\?\<bus>#<name>#<class>", with the class written by FormatGuid.
  return L"\\\\?\\" + std::wstring(bus) + L"#" + std::wstring(name) + L"#" +
         FormatGuid(interface_class);
}

}  // namespace

FakeButtonInterfaces::FakeButtonInterfaces()
    : state_(std::make_shared<State>()) {}

FakeButtonInterfaces::~FakeButtonInterfaces() = default;

std::wstring FakeButtonInterfaces::AddFrontPanel(std::wstring_view serial) {
  const std::wstring path =
      InterfacePath(L"1394#KVX_FRONT_PANEL", serial, kKvx1394FrontPanelClass);
  auto device = std::make_shared<Device>();
  device->kind = Kind::kFrontPanel;
  device->serial = serial;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Assignment replaces any device already at this path. Handles of the old device keep the old
  // object through their shared pointer.
  state_->devices[path] = std::move(device);
  return path;
}

std::wstring FakeButtonInterfaces::AddHid(std::wstring_view name,
                                          std::wstring_view manufacturer,
                                          std::wstring_view serial_number) {
  const std::wstring path =
      InterfacePath(L"HID#KVX_TAPSTONE", name, kHidInterfaceClass);
  auto device = std::make_shared<Device>();
  device->kind = Kind::kHid;
  device->manufacturer = manufacturer;
  device->serial_number = serial_number;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices[path] = std::move(device);
  return path;
}

void FakeButtonInterfaces::Remove(std::wstring_view path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->devices.find(path);
  if (it == state_->devices.end()) return;
  Device& device = *it->second;
  device.gone = true;
  // Pending reads on every handle end with not-connected. Queued input stays, but later requests
  // are refused by the gone checks.
  for (FakeHandle* handle : device.handles) {
    handle->CompleteLocked(kErrorDeviceNotConnected, {});
  }
}

void FakeButtonInterfaces::FailReserve(std::wstring_view path,
                                       Win32Error error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (const auto it = state_->devices.find(path); it != state_->devices.end()) {
    it->second->reserve_error = error;
  }
}

void FakeButtonInterfaces::FailEnumerate(Win32Error error) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->enumerate_error = error;
}

void FakeButtonInterfaces::SendPanelInput(std::wstring_view path,
                                          uint32_t value) {
  std::vector<uint8_t> input(kPanelInputBytes);
  // The value's bytes are copied in host byte order.
  std::memcpy(input.data(), &value, kPanelInputBytes);
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (const auto it = state_->devices.find(path);
      it != state_->devices.end() && !it->second->gone) {
    // DeliverLocked takes its argument by value, so each handle gets its own copy. A gone device
    // receives nothing.
    for (FakeHandle* handle : it->second->handles) handle->DeliverLocked(input);
  }
}

void FakeButtonInterfaces::SendHidReport(std::wstring_view path,
                                         std::vector<uint8_t> report) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (const auto it = state_->devices.find(path);
      it != state_->devices.end() && !it->second->gone) {
    for (FakeHandle* handle : it->second->handles) {
      handle->DeliverLocked(report);
    }
  }
}

void FakeButtonInterfaces::RaiseDeviceChange(uint32_t event) {
  RaiseDeviceEvent(event, {});
}

void FakeButtonInterfaces::RaiseDeviceEvent(uint32_t event,
                                            std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& [id, watch] : state_->watches) {
    // Tasks are posted under the lock but run later on each watch's loop, so handlers run outside
    // the mutex and may call back into this object.
    watch.loop->Post(
        [on_event = watch.on_event, event, data] { on_event(event, data); });
  }
}

void FakeButtonInterfaces::HoldCancel(std::wstring_view path, bool hold) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (const auto it = state_->devices.find(path); it != state_->devices.end()) {
    it->second->cancel_held = hold;
  }
  // Notifies even for an unknown path, so any CancelIo blocked on a hold wakes and rechecks its
  // condition.
  state_->changed.notify_all();
}

bool FakeButtonInterfaces::WaitForHeldCancel(
    std::wstring_view path, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // wait_for with a predicate returns the predicate's last value, so true means the condition was
  // seen before the time-out.
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto it = state_->devices.find(path);
    return it != state_->devices.end() && it->second->cancels_waiting > 0;
  });
}

bool FakeButtonInterfaces::WaitForPendingRead(
    std::wstring_view path, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto it = state_->devices.find(path);
    if (it == state_->devices.end()) return false;
    const std::vector<FakeHandle*>& handles = it->second->handles;
    // The predicate runs with the mutex held, which ReadPendingLocked requires.
    return std::any_of(handles.begin(), handles.end(),
                       [](FakeHandle* h) { return h->ReadPendingLocked(); });
  });
}

bool FakeButtonInterfaces::WaitUntilClosed(std::wstring_view path,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    const auto it = state_->devices.find(path);
    // An unknown path counts as closed.
    return it == state_->devices.end() || it->second->handles.empty();
  });
}

int FakeButtonInterfaces::ReserveRequests(std::wstring_view path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->devices.find(path);
  return it == state_->devices.end() ? 0 : it->second->reserve_requests;
}

Win32Error FakeButtonInterfaces::Enumerate(const Guid& interface_class,
                                           std::vector<std::wstring>* paths) {
  // The list is cleared before the lock and the error check, so a failed call still leaves it
  // empty.
  paths->clear();
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->enumerate_error != kErrorSuccess) return state_->enumerate_error;
  Kind kind;
  if (interface_class == kKvx1394FrontPanelClass) {
    kind = Kind::kFrontPanel;
  } else if (interface_class == kHidInterfaceClass) {
    kind = Kind::kHid;
  } else {
    return kErrorSuccess;  // a class without drive interfaces
  }
  // The map is ordered, so paths come out sorted; removed devices are left out.
  for (const auto& [path, device] : state_->devices) {
    if (!device->gone && device->kind == kind) paths->push_back(path);
  }
  return kErrorSuccess;
}

Win32Error FakeButtonInterfaces::Open(std::wstring_view path,
                                      std::unique_ptr<DeviceHandle>* handle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->devices.find(path);
  if (it == state_->devices.end() || it->second->gone) {
    return kErrorFileNotFound;
  }
  *handle = std::make_unique<FakeHandle>(state_, it->second);
  return kErrorSuccess;
}

Win32Error FakeButtonInterfaces::WatchDeviceChanges(
    EventLoop& loop, ChangeHandler on_change,
    std::unique_ptr<DeviceChangeWatch>* watch) {
  // Delegates to WatchDeviceEvents with a wrapper that drops the data block.
  return WatchDeviceEvents(
      loop,
      [on_change = std::move(on_change)](
          uint32_t event, std::span<const uint8_t>) { on_change(event); },
      watch);
}

Win32Error FakeButtonInterfaces::WatchDeviceEvents(
    EventLoop& loop, EventHandler on_event,
    std::unique_ptr<DeviceChangeWatch>* watch) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uint64_t id = ++state_->next_watch;
  state_->watches.emplace(id, Watch{&loop, std::move(on_event)});
  *watch = std::make_unique<FakeWatch>(state_, id);
  return kErrorSuccess;
}

}  // namespace korvex
