// MonitorDialog: the button listeners of the three kinds of drive, and the
// mirror-failure report of polled drives.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "monitor/monitor_dialog.h"
#include "platform/system_error_text.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Listen1394Thread tries the panel reservation this many times, kReserveRetryDelay apart, before
// giving up.
constexpr int kReserveAttempts = 10;
constexpr auto kReserveRetryDelay = std::chrono::milliseconds(500);
// Pause between full passes of the poll thread over the scanned records.
constexpr auto kPollInterval = std::chrono::milliseconds(1500);
constexpr std::wstring_view kTapstoneIII = L"Tapstone III";

// The serial number of the front panel's device information: UTF-16 from
// its offset up to a zero or the end of the buffer.
std::wstring DeviceInfoSerial(std::span<const uint8_t> info) {
  std::u16string units;
  // Stops before a lone last byte, since i + 1 must stay inside the buffer.
  for (size_t i = kPanelDeviceInfoSerialOffset; i + 1 < info.size(); i += 2) {
    // Units are little-endian: bytes 0x41, 0x00 give the unit 0x0041.
    const char16_t unit = static_cast<char16_t>(info[i] | (info[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return FieldText(units);
}

}  // namespace

// Sends one control code with no input and waits for it to end. A pending request waits on its own
// event and on kill_1394_event_; the kill event cancels the request and gives false. For the
// reserve code, a driver without support still gives true, after telling the user.
bool MonitorDialog::DeviceIoWait(DeviceHandle& handle, uint32_t code,
                                 std::span<uint8_t> output,
                                 uint32_t* bytes_returned,
                                 Overlapped* overlapped) {
  const Win32Error error =
      handle.IoControl(code, {}, output, bytes_returned, overlapped);
  if (error == kErrorSuccess) return true;
  if (error == kErrorIoPending) {
    log_.Log(kKvxLogInfo, L"ERROR_IO_PENDING");
    const uint32_t result =
        WaitAny({overlapped->event, &kill_1394_event_}, kInfinite);
    if (result == kWaitObject0) {
      log_.Log(kKvxLogInfo, L"Reading Completed after wait");
      if (handle.GetOverlappedResult(overlapped, bytes_returned, true) ==
          kErrorSuccess) {
        return true;
      }
      log_.Log(kKvxLogError, L"GetOverlapped Failed, now exit");
      return false;
    }
    if (result == kWaitObject0 + 1) {
      if (handle.CancelIo() != kErrorSuccess) {
        log_.Log(kKvxLogError, L"Error Cancel Io");
      }
      return false;
    }
    if (result == kWaitFailed) {
      ShowText(SystemErrorText(kErrorInvalidHandle));
      return false;
    }
    log_.Log(kKvxLogError, L"Error on wait in Thread %d", result);
    return false;
  }
  if (error == kErrorNotSupported) {
    if (code != kIoctlReservePanelInput) return false;
    // An old driver cannot reserve the panel; it still reports presses.
    ShowMessage(kStrOutdatedDriver);
    return true;
  }
  if (error == 1450) return false;  // ERROR_NO_SYSTEM_RESOURCES
  log_.Log(kKvxLogError, L"Failed: Device IO Control Call");
  return false;
}

// Reserves the panel, flushes stale input and reads the device information for the serial number.
// Then it reads panel input until its slot changes hands. The lambda lets every early return still
// reach FreeSlotIfOwned; only a run through the read loop logs a normal end.
void MonitorDialog::Listen1394Thread(size_t index,
                                     std::shared_ptr<DeviceHandle> handle) {
  log_.Log(kKvxLogInfo, L"Created 1394 Thread");
  Event overlap_event(Event::ResetMode::kAuto);
  Overlapped overlapped{&overlap_event};
  uint32_t bytes = 0;
  bool normal_end = false;
  [&] {
    for (int attempt = 1;; ++attempt) {
      if (DeviceIoWait(*handle, kIoctlReservePanelInput, {}, &bytes,
                       &overlapped)) {
        break;
      }
      // Logs the attempts left: 10 on the first failure and 1 on the last.
      log_.Log(kKvxLogError, L"Failed: IoCTL(KVX_IOCTL_RESERVE_PANEL_INPUT) %d",
               kReserveAttempts + 1 - attempt);
      if (attempt == kReserveAttempts) {
        log_.Log(kKvxLogError, L"Failed: IoCTL(KVX_IOCTL_RESERVE_PANEL_INPUT)");
        return;
      }
      host_.clock->SleepFor(kReserveRetryDelay);
    }
    if (!DeviceIoWait(*handle, kIoctlFlushPanelInput, {}, &bytes,
                      &overlapped)) {
      log_.Log(kKvxLogError, L"Failed: IoCTL(KVX_IOCTL_FLUSH_PANEL_INPUT)");
      return;
    }
    uint8_t info[kPanelDeviceInfoBytes] = {};
    bytes = 0;
    if (!DeviceIoWait(*handle, kIoctlGetDeviceInfo, info, &bytes,
                      &overlapped)) {
      log_.Log(kKvxLogError, L"Failed: IoCTL(KVX_IOCTL_GET_DEVICE_INFO)");
      return;
    }
    uint32_t size = 0;
    // The first four bytes of the device information hold its own size; both that size and the
    // returned count must equal kPanelDeviceInfoBytes.
    std::memcpy(&size, info, sizeof size);
    if (bytes != kPanelDeviceInfoBytes || size != kPanelDeviceInfoBytes) {
      log_.Log(kKvxLogError, L"Error in Device Info Size");
      return;
    }
    const std::wstring raw_serial = DeviceInfoSerial(info);
    log_.Log(kKvxLogInfo, L"Serial Number -->%s<--", raw_serial);
    const std::wstring serial = TrimBlanks(raw_serial);
    {
      std::lock_guard<std::mutex> lock(slots_mutex_);
      // The slot has been given to another handle, so the thread quits without writing the serial
      // there.
      if (slots_[index].handle.get() != handle.get()) return;
      slots_[index].serial = serial;
    }
    KVX_DEV_INFO_STRUCT record;
    // A drive the scan marks for polling is left to PollButtonThread, and its slot is freed on the
    // way out if still owned.
    if (scanned_.Find(serial, &record) && PollsButton(record)) {
      log_.Log(kKvxLogInfo,
               L"Poll for device button instead of using front panel driver");
      return;
    }
    while (SlotOwned(index, handle.get())) {
      uint8_t value_bytes[kPanelInputBytes] = {};
      bytes = 0;
      if (!DeviceIoWait(*handle, kIoctlReadPanelInput, value_bytes, &bytes,
                        &overlapped)) {
        break;
      }
      if (bytes != kPanelInputBytes) {
        log_.Log(kKvxLogError, L"Error in Panel Input Size");
        break;
      }
      uint32_t value = 0;
      std::memcpy(&value, value_bytes, sizeof value);
      // Each input value with the button bit set launches the action for the plain serial, without
      // the own-backup prefix.
      if ((value & kPanelInputButton) != 0) StartRunApp(serial);
    }
    normal_end = true;
  }();
  FreeSlotIfOwned(index, handle.get());
  if (normal_end) log_.Log(kKvxLogInfo, L"1394 Thread end");
}

// Reads fixed-size button reports until one of three things happens: the slot no longer owns this
// handle, a read fails, or hid_stop_event_ is set. When the device gives no serial number, presses
// launch with an empty serial.
void MonitorDialog::ListenHidThread(size_t index,
                                    std::shared_ptr<DeviceHandle> handle) {
  log_.Log(kKvxLogInfo, L"Create HID Thread");
  Event overlap_event(Event::ResetMode::kAuto);
  Overlapped overlapped{&overlap_event};
  std::wstring serial;
  std::wstring text;
  if (handle->GetHidSerialNumber(&text) == kErrorSuccess) {
    serial = TrimBlanks(text);
    log_.Log(kKvxLogInfo, L"HID Serial Number -->%s<--", serial);
  }
  while (SlotOwned(index, handle.get())) {
    uint8_t report[kHidButtonReportBytes] = {};
    uint32_t bytes = 0;
    const Win32Error error = handle->Read(report, &bytes, &overlapped);
    if (error == kErrorIoPending) {
      log_.Log(kKvxLogError, L"ERROR_IO_PENDING");
      const uint32_t result =
          WaitAny({&overlap_event, &hid_stop_event_}, kInfinite);
      if (result == kWaitObject0) {
        log_.Log(kKvxLogInfo, L"Reading Completed after wait");
        if (handle->GetOverlappedResult(&overlapped, &bytes, true) !=
            kErrorSuccess) {
          log_.Log(kKvxLogError, L"GetOverlapped Failed, now exit");
          break;
        }
      } else if (result == kWaitObject0 + 1) {
        if (handle->CancelIo() != kErrorSuccess) {
          log_.Log(kKvxLogError, L"Error Cancel Io");
        }
        break;
      } else {
        log_.Log(kKvxLogError, L"Error on wait in Thread");
        break;
      }
    } else if (error != kErrorSuccess) {
      log_.Log(kKvxLogError, L"ReadFile Failed");
      break;
    }
    // Reads of any other size are ignored; report[1] holds the pressed bit.
    if (bytes == kHidButtonReportBytes) {
      log_.Log(kKvxLogInfo, L"read 0x%x 0x%x", report[0], report[1]);
      if ((report[1] & kHidButtonPressed) != 0) {
        log_.Log(kKvxLogInfo, L"Button is pressed");
        StartRunApp(serial);
      }
    }
  }
  FreeSlotIfOwned(index, handle.get());
  log_.Log(kKvxLogInfo, L"end of hid Thread");
}

// A poll thread may act only while polling is on and no newer generation has started.
bool MonitorDialog::PollMayAct(uint64_t generation) const {
  return poll_thread_running_ && poll_generation_ == generation;
}

// Each pass asks every polling record for its status page. Entry k's press byte is at
// kVpdStatusEntriesOffset + k, and its flag byte follows it. A nonzero press starts the action,
// and a mirror-failure bit on a mirrored record registers a failure.
void MonitorDialog::PollButtonThread(uint64_t generation) {
  log_.Log(kKvxLogInfo, L"Start Poll Button Status Thread");
  std::array<uint8_t, kDriveBlockBytes> buffer;
  while (PollMayAct(generation)) {
    for (const KVX_DEV_INFO_STRUCT& record : scanned_.Records()) {
      if (!PollMayAct(generation)) break;
      if (!PollsButton(record)) continue;
      buffer.fill(0);
      // A drive whose inquiry fails is skipped for this pass only.
      if (host_.library->VpdInquiry(record, kVpdPageStatus, buffer) != 0) {
        continue;
      }
      const size_t n = buffer[kVpdStatusCountOffset];
      // Entries past the buffer are not read, whatever the count says.
      for (size_t k = 0; k < n; ++k) {
        const size_t press_at = kVpdStatusEntriesOffset + k;
        if (press_at + 1 >= buffer.size()) break;
        // A thread that outlived its stop (the console left, or a rescan
        // gave up waiting for it) acts no more: another may run by now.
        if (!PollMayAct(generation)) break;
        if (record.mirrorFlag != 0 &&
            (buffer[press_at + 1] & kVpdStatusMirrorFailed) != 0) {
          RegisterMirrorFailure(record);
        }
        if (buffer[press_at] == 0) continue;
        const std::wstring serial = SerialNumberOf(record);
        const std::wstring product = ProductIdOf(record);
        const bool iii = product.find(kTapstoneIII) != std::wstring::npos;
        const bool one_interface = record.interfaceCount == 1;
        log_.Log(kKvxLogInfo, L"%s", TrimBlanks(serial));
        log_.Log(kKvxLogInfo, L"Button Pressed %d", buffer[press_at]);
        log_.Log(kKvxLogInfo, iii ? L"Tapstone III" : L"no Tapstone III");
        log_.Log(kKvxLogInfo, record.modelFlagUsb != 0
                                  ? L"Tapstone III USB"
                                  : L"no Tapstone III usn ");
        log_.Log(kKvxLogInfo, one_interface ? L"Tapstone III one intf"
                                            : L"no Tapstone III one intf");
        // Own backup is forced for a Tapstone III product with one interface and the USB or B
        // model flag, or for any record with ownBackupFlag. The prefix carries that choice to
        // RunAppThread.
        const bool own_backup =
            (iii && record.modelFlagUsb != 0 && one_interface) ||
            (iii && record.modelFlagB != 0 && one_interface) ||
            record.ownBackupFlag != 0;
        StartRunApp(own_backup ? std::wstring(kForceOwnBackupPrefix) + serial
                               : serial);
      }
    }
    if (!PollMayAct(generation)) break;
    host_.clock->SleepFor(kPollInterval);
  }
  log_.Log(kKvxLogInfo, L"End Poll Button Status Thread");
  {
    // The generation leaves polls_unsignalled_ before the event is set, so a waiter woken by
    // poll_done_event_ already sees it gone.
    std::lock_guard<std::mutex> lock(polls_mutex_);
    polls_unsignalled_.erase(generation);
  }
  poll_done_event_.Set();
}

void MonitorDialog::RegisterMirrorFailure(const KVX_DEV_INFO_STRUCT& record) {
  const std::wstring serial = SerialNumberOf(record);
  // No thread starts when mirror_errors_.Register refuses the serial.
  if (!mirror_errors_.Register(serial)) return;
  // The serial and volume text are captured by value, so the thread does not depend on the record
  // afterwards.
  threads_.Start([this, serial, volumes = VolumesTextOf(record)] {
    MirrorErrorThread(serial, volumes);
  });
}

void MonitorDialog::MirrorErrorThread(std::wstring serial,
                                      std::wstring drive_text) {
  log_.Log(kKvxLogInfo, L"\t\tMIRROR ERROR THREAD: Start Thread");
  const std::wstring diagnostic =
      FormatDiagnosticCode(serial, drive_text, strings_.Get(kStrPartitions),
                           strings_.Get(kStrSerialNumber));
  log_.Log(kKvxLogError, L"%s", diagnostic);
  DiagnosticTexts texts = DiagnosticTextsFor(strings_, diagnostic);
  // Without host dialogs, the text form in message_dialogs_ is used.
  DiagnosticDialogs* dialogs = host_.diagnostic_dialogs != nullptr
                                   ? host_.diagnostic_dialogs
                                   : message_dialogs_.get();
  if (host_.diagnostic_dialogs == nullptr) {
    // Nobody sees the text form's window: the log keeps what it said.
    log_.Log(kKvxLogError, L"%s: %s", texts.title,
             texts.code_label + L"\n" + texts.service_text);
  }
  // The dialog stays open after this thread ends; the closing line comes
  // when the user closes it. The logger is a copy: the dialog may outlive
  // this object in tests.
  dialogs->Open(std::move(texts), [log = log_] {
    log.Log(kKvxLogInfo, L"\t\tMIRROR ERROR THREAD: Ending Thread");
  });
}

// Each press gets its own detached thread, so a slow action does not hold up the listener that saw
// the press.
void MonitorDialog::StartRunApp(std::wstring serial) {
  threads_.Start([this, serial = std::move(serial)] { RunAppThread(serial); });
}

// Waits for the action threads, then for data_thread_ only if they ended in time. Each wait may
// take the full timeout, so the whole call can take up to twice it.
bool MonitorDialog::WaitForThreads(std::chrono::milliseconds timeout) {
  return threads_.WaitForAll(timeout) && data_thread_.WaitForAll(timeout);
}

// Waits only for threads_ and leaves data_thread_ out.
bool MonitorDialog::WaitForEventThreads(std::chrono::milliseconds timeout) {
  return threads_.WaitForAll(timeout);
}

}  // namespace korvex
