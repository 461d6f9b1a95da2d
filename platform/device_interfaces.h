// Device interfaces of the host: the interfaces present in a class
// (SetupDi enumeration), a handle on one of them with overlapped device
// requests and reads (CreateFile, DeviceIoControl, ReadFile,
// GetOverlappedResult, CancelIo), the strings of a HID device, and the
// device-change notifications (WM_DEVICECHANGE) of arrivals and removals.
//
// The requests and buffer layouts below are those of the drives' own
// drivers: the 1394 front-panel driver and the HID interface of the USB
// models. The drive backend in use presents them (DriveBackend::
// ButtonInterfaces in devices/drive_backend.h).
#ifndef KORVEX_PLATFORM_DEVICE_INTERFACES_H_
#define KORVEX_PLATFORM_DEVICE_INTERFACES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/event_loop.h"
#include "platform/win32_error.h"

namespace korvex {

// ---------------------------------------------------------------------------
// Interface classes.

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
};

// "{65F23187-C97D-4279-864B-DFF61E40B46A}": braces, uppercase hex.
std::wstring FormatGuid(const Guid& guid);

// Where the plug-and-play manager keeps what it knows of a device
// interface: this key under HKEY_LOCAL_MACHINE, the path's class part (from
// its last "{" on), "\" and the path with every "\" made "#". Its value
// kDeviceInstanceValue names the device instance, whose last component
// starts with the device's serial number. Empty for a path without "{".
std::wstring DeviceInterfaceKey(std::wstring_view path);
inline constexpr std::wstring_view kDeviceClassesKey =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\";
inline constexpr wchar_t kDeviceInstanceValue[] = L"DeviceInstance";

// The class of HID interfaces, as HidD_GetHidGuid gives it.
inline constexpr Guid kHidInterfaceClass{
    0x4D1E55B2,
    0xF16F,
    0x11CF,
    {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The class of the Tapstone drives' 1394 front-panel interfaces
// (GUID_DEVINTERFACE_KVX_1394_FRONT_PANEL).
inline constexpr Guid kKvx1394FrontPanelClass{
    0x65F23187,
    0xC97D,
    0x4279,
    {0x86, 0x4B, 0xDF, 0xF6, 0x1E, 0x40, 0xB4, 0x6A}};

// ---------------------------------------------------------------------------
// The 1394 front-panel driver: device type 0x22, buffered, any access.

inline constexpr uint32_t kIoctlReservePanelInput = 0x2230B0;
inline constexpr uint32_t kIoctlFlushPanelInput = 0x2230AC;
inline constexpr uint32_t kIoctlGetDeviceInfo = 0x223070;
inline constexpr uint32_t kIoctlReadPanelInput = 0x223098;

// Device information: a 32-bit size (208) at offset 0 and the drive's
// serial number as zero-terminated UTF-16 from offset 128.
inline constexpr size_t kPanelDeviceInfoBytes = 208;
inline constexpr size_t kPanelDeviceInfoSerialOffset = 128;

// Panel input: one 32-bit value; this bit is the front-panel button.
inline constexpr size_t kPanelInputBytes = 4;
inline constexpr uint32_t kPanelInputButton = 0x8000;

// A HID input report of the drives: byte 0 the report id, byte 1 the
// button state with this bit for "pressed".
inline constexpr size_t kHidButtonReportBytes = 2;
inline constexpr uint8_t kHidButtonPressed = 0x02;

// USB string descriptors hold at most this many UTF-16 units.
inline constexpr size_t kMaxHidStringUnits = 126;

// ---------------------------------------------------------------------------
// Device-change notifications: wParam of WM_DEVICECHANGE.

inline constexpr uint32_t kDbtDevNodesChanged = 0x0007;
inline constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
// A driver's own broadcast; its data block is the event's data.
inline constexpr uint32_t kDbtUserDefined = 0xFFFF;
// The largest data block a broadcast carries.
inline constexpr size_t kMaxDeviceEventBytes = 4096;

// ---------------------------------------------------------------------------
// Handles.

// One overlapped request (OVERLAPPED). The caller owns it, its event and
// the request's buffers, and keeps all of them until the request has
// completed or CancelIo has returned. The event is reset when the request
// is issued and set when it completes, also when it completes at once or
// is cancelled. Read the outcome through GetOverlappedResult.
struct Overlapped {
  Event* event = nullptr;
  // Written by the handle.
  Win32Error status = kErrorSuccess;
  uint32_t bytes = 0;
};

// An open device interface (CreateFile with FILE_FLAG_OVERLAPPED). One
// request may be pending at a time; a second one while it is gives 170
// (busy). Destroying the handle (CloseHandle) cancels a pending request
// and returns only after it let go of its buffers.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;

  // DeviceIoControl. Returns 0 when the request completed at once
  // (*bytes_returned is set), kErrorIoPending when it completes later, or
  // the request's error: 1 for a request the driver does not know, 50 for
  // one it does not support, 122 for an output buffer too small, 1167 once
  // the device is gone.
  virtual Win32Error IoControl(uint32_t code, std::span<const uint8_t> input,
                               std::span<uint8_t> output,
                               uint32_t* bytes_returned,
                               Overlapped* overlapped) = 0;

  // ReadFile: the next input report, cut to the buffer's size. Results as
  // for IoControl; 1 on an interface that has no reports to read.
  virtual Win32Error Read(std::span<uint8_t> buffer, uint32_t* bytes_read,
                          Overlapped* overlapped) = 0;

  // GetOverlappedResult: the outcome of the request issued with
  // `overlapped` (its error, or 0 with *bytes). While it is pending: with
  // `wait` blocks until it completes, without returns 996 (incomplete).
  // A cancelled request ends with 995 (aborted).
  virtual Win32Error GetOverlappedResult(Overlapped* overlapped,
                                         uint32_t* bytes, bool wait) = 0;

  // CancelIo: ends the pending request with 995. When it returns the
  // request no longer touches its buffers. Safe from any thread; 0 also
  // when nothing was pending.
  virtual Win32Error CancelIo() = 0;

  // HidD_GetManufacturerString and HidD_GetSerialNumberString: at most
  // kMaxHidStringUnits characters. 1 on an interface that is not a HID
  // device, 31 when the device has no such string, 1167 once it is gone.
  virtual Win32Error GetHidManufacturer(std::wstring* text) = 0;
  virtual Win32Error GetHidSerialNumber(std::wstring* text) = 0;
};

// Ends the device-change notifications when destroyed (on the loop's
// thread).
class DeviceChangeWatch {
 public:
  virtual ~DeviceChangeWatch() = default;
};

class DeviceInterfaces {
 public:
  virtual ~DeviceInterfaces() = default;

  // The paths of the interfaces of `interface_class` that are present now,
  // in a stable order; none is success with an empty list. Fails only when
  // the host's list of devices cannot be read.
  virtual Win32Error Enumerate(const Guid& interface_class,
                               std::vector<std::wstring>* paths) = 0;

  // Opens an interface for overlapped reading and writing, shared. 2 when
  // no such interface is present.
  virtual Win32Error Open(std::wstring_view path,
                          std::unique_ptr<DeviceHandle>* handle) = 0;

  // Runs `on_change` on `loop`'s thread with kDbtDevNodesChanged once for
  // every device that arrived or left since the watch began, until the
  // watch is destroyed. Call it on the loop's thread.
  using ChangeHandler = std::function<void(uint32_t event)>;
  virtual Win32Error WatchDeviceChanges(
      EventLoop& loop, ChangeHandler on_change,
      std::unique_ptr<DeviceChangeWatch>* watch) = 0;

  // Every device event, as WM_DEVICECHANGE brings them: an arrival gives
  // kDbtDevNodesChanged; a removal kDbtDeviceRemoveComplete, then
  // kDbtDevNodesChanged; a driver's broadcast kDbtUserDefined with its
  // data block (none for the others). Call it on the loop's thread.
  using EventHandler =
      std::function<void(uint32_t event, std::span<const uint8_t> data)>;
  virtual Win32Error WatchDeviceEvents(
      EventLoop& loop, EventHandler on_event,
      std::unique_ptr<DeviceChangeWatch>* watch) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_DEVICE_INTERFACES_H_
