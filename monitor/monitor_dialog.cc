// MonitorDialog: initialisation, the slot table, drive discovery and the
// device-change handling.
#include "monitor/monitor_dialog.h"

#include <chrono>
#include <vector>

#include "platform/system_error_text.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Shared by all pending poll threads in one StopPollThreads call, not applied to each wake on its
// own.
constexpr uint32_t kPollStopWaitMs = 60000;
constexpr auto kAfterPollStop = std::chrono::milliseconds(1000);
// The manufacturer text compared, in characters: the maker's word only.
constexpr std::wstring_view kMakerWord = L"Korvex";

}  // namespace

// When false, Initialize treats the session as active without loading the session API.
bool SessionApiUsable(const WindowsVersion& version) {
  return version.major >= 5 && version.minor >= 1;
}

// host.library is kept by both log_ and scanned_, so it must outlive the dialog.
MonitorDialog::MonitorDialog(const MonitorHost& host,
                             const MonitorStrings& strings,
                             uint32_t registered_message)
    : host_(host),
      log_(host.library),
      strings_(strings),
      registered_message_(registered_message),
      scanned_(host.library) {}

void MonitorDialog::Initialize() {
  ShowWelcomeIfFirstRun();
  version_ = ReadWindowsVersion(*host_.settings);
  // On a version without the session API, drives are watched at once as if a session were active.
  if (!SessionApiUsable(version_)) {
    session_active_ = true;
  } else if (!LoadSessionApi()) {
    // Hidden and inactive: nothing is watched.
    log_.Log(kKvxLogError, L"Failed to Register Session Notivication");
    return;
  }
  // StopListening sets these events; resetting them before the first rescan keeps the threads it
  // starts from finding a stop already set.
  kill_1394_event_.Reset();
  hid_stop_event_.Reset();
  poll_done_event_.Reset();
  RescanDevices();
  // A failed watch is only logged; the drives found by the first rescan are still served.
  if (Win32Error error = host_.devices->WatchDeviceEvents(
          *host_.loop,
          [this](uint32_t event, std::span<const uint8_t> data) {
            OnDeviceEvent(event, data);
          },
          &change_watch_)) {
    log_.Log(kKvxLogError, L"Unable to watch device changes %d", error);
  }
  // device_data_stop_ is set by StopListening to end this thread.
  data_thread_.Start([this] { device_data_.Run(device_data_stop_); });
}

void MonitorDialog::StopListening() {
  poll_thread_running_ = false;
  // The bump makes the generation of every running poll thread old.
  ++poll_generation_;
  kill_1394_event_.Set();
  hid_stop_event_.Set();
  device_data_stop_.Set();
}

void MonitorDialog::Shutdown() {
  // An id of 0 means no connect timer is set.
  if (connect_timer_ != 0) {
    host_.loop->KillTimer(connect_timer_);
    connect_timer_ = 0;
  }
  if (SessionApiUsable(version_)) {
    log_.Log(kKvxLogShutdown,
             L"Unregister WTS Session Notifications -- "
             L"pfnWTSUnRegisterSessionNotification");
  }
  // Closes the session manager's descriptor.
  session_watch_.reset();
  // After the watches are gone, StopListening signals the threads to end.
  change_watch_.reset();
  StopListening();
}

void MonitorDialog::OnDeviceChange(uint32_t event) { OnDeviceEvent(event, {}); }

void MonitorDialog::OnDeviceEvent(uint32_t event,
                                  std::span<const uint8_t> data) {
  // A removal is only logged; its slot is left to its listener.
  if (event == kDbtDeviceRemoveComplete) {
    log_.Log(kKvxLogInfo, L"Remove");
  } else if (event == kDbtDevNodesChanged) {
    log_.Log(kKvxLogInfo, L"DBT_DEVNODES_CHANGED");
    RescanDevices();
  } else if (event == kDbtUserDefined && session_active_) {
    OnUserDefinedEvent(data);
  }
}

// ---------------------------------------------------------------------------
// Slots.

void MonitorDialog::FreeSlotLocked(size_t index) {
  // The caller holds slots_mutex_.
  DeviceSlot& slot = slots_[index];
  // A listener may be waiting on the handle: end its request so that it
  // sees the slot gone and ends.
  if (slot.handle) slot.handle->CancelIo();
  slot.handle.reset();
  slot.path.reset();
  slot.serial.clear();
}

void MonitorDialog::FreeSlotIfOwned(size_t index, const DeviceHandle* handle) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  // Compares handle identity, so a listener whose slot was freed and reused by another device
  // leaves the new device's slot alone.
  if (slots_[index].handle.get() == handle) FreeSlotLocked(index);
}

bool MonitorDialog::SlotOwned(size_t index, const DeviceHandle* handle) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  return slots_[index].handle.get() == handle;
}

size_t MonitorDialog::CountSlotsInUse(size_t first, size_t count) {
  std::lock_guard<std::mutex> lock(slots_mutex_);
  size_t in_use = 0;
  // Counts the half-open range [first, first + count).
  for (size_t i = first; i < first + count; ++i) {
    if (slots_[i].handle) ++in_use;
  }
  return in_use;
}

// ---------------------------------------------------------------------------
// Drive discovery.

void MonitorDialog::RescanDevices() {
  // A device change or a connect that comes while a rescan is under way
  // (a message box it showed is open) is remembered and run once after it.
  if (rescanning_) {
    // Not run re-entrantly: the running loop sees the flag and runs RescanOnce once more, however
    // many requests came.
    rescan_again_ = true;
    log_.Log(kKvxLogInfo, L"Rescan under way: one more follows it");
    return;
  }
  rescanning_ = true;
  do {
    rescan_again_ = false;
    RescanOnce();
  } while (rescan_again_);
  rescanning_ = false;
}

bool MonitorDialog::PollThreadsPending() const {
  std::lock_guard<std::mutex> lock(polls_mutex_);
  // Pending while the largest unsignalled generation is above the abandoned mark, so a timed-out
  // wait makes every older thread count as ended.
  return !polls_unsignalled_.empty() &&
         *polls_unsignalled_.rbegin() > polls_abandoned_upto_;
}

void MonitorDialog::StopPollThreads() {
  poll_thread_running_ = false;
  ++poll_generation_;
  // Every poll thread started and not yet ended, whether its flag was
  // cleared here or by a console disconnect.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kPollStopWaitMs);
  if (PollThreadsPending()) {
    log_.Log(kKvxLogInfo, L"Waiting for the poll thread to end");
  }
  while (PollThreadsPending()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is checked before each wait, so the wakes of several threads together still
    // stay within 60 s.
    if (left.count() <= 0 ||
        !poll_done_event_.Wait(static_cast<uint32_t>(left.count()))) {
      // It acts no more (its number is old) and is not waited for again.
      log_.Log(kKvxLogError,
               L"Timeout expired on wait for poll thread to terminate");
      std::lock_guard<std::mutex> lock(polls_mutex_);
      // Marks every generation up to now as abandoned, so later rescans do not wait for these
      // threads again.
      polls_abandoned_upto_ = poll_generation_;
      break;
    }
    // Reset after each wake before checking again, so a single signal counts once.
    poll_done_event_.Reset();
  }
  // Runs after every stop, whether it timed out or not.
  host_.clock->SleepFor(kAfterPollStop);
}

void MonitorDialog::RescanOnce() {
  if (session_active_) {
    // Poll threads stop before the drive list is rescanned and enumerated again.
    if (poll_thread_running_ || PollThreadsPending()) StopPollThreads();
    const uint32_t count = scanned_.Rescan();
    log_.Log(kKvxLogInfo, L"Number of Drives Scanned %d\n", count);
    EnumerateDevices(kKvx1394FrontPanelClass);
    EnumerateDevices(kHidInterfaceClass);
    const std::vector<KVX_DEV_INFO_STRUCT> drives = scanned_.Records();
    RunPerScanChecks(drives);

    std::vector<std::wstring> present;
    bool any_polled = false;
    for (const KVX_DEV_INFO_STRUCT& record : drives) {
      present.push_back(SerialNumberOf(record));
      // One poll thread serves every drive that polls its button, started once per scan.
      any_polled = any_polled || PollsButton(record);
    }
    // Drives no longer present lose their mirror-error entry and may be reported again when they
    // come back.
    mirror_errors_.Prune(present);
    if (any_polled) {
      const uint64_t generation = ++poll_generation_;
      {
        std::lock_guard<std::mutex> lock(polls_mutex_);
        // Recorded before the thread starts, so a stop that comes at once still waits for it.
        polls_unsignalled_.insert(generation);
      }
      poll_thread_running_ = true;
      threads_.Start([this, generation] { PollButtonThread(generation); });
    }
  }
  log_.Log(kKvxLogInfo, L"    %d  1394 Devices found",
           CountSlotsInUse(0, k1394Slots));
  log_.Log(kKvxLogInfo, L"    %d  HID Devices found",
           CountSlotsInUse(kFirstHidSlot, kHidSlots));
}

void MonitorDialog::EnumerateDevices(const Guid& interface_class) {
  const bool front_panel = interface_class == kKvx1394FrontPanelClass;
  log_.Log(kKvxLogInfo, front_panel ? L"Enter EnumerateDevices --> "
                                      L"GUID_DEVINTERFACE_KVX_1394_FRONT_PANEL"
                                    : L"Enter EnumerateDevices --> USB HID");
  std::vector<std::wstring> paths;
  // On failure a message box is shown and no device of this class is added this scan.
  if (host_.devices->Enumerate(interface_class, &paths) != kErrorSuccess) {
    ShowMessage(kStrCantEnumerate);
    log_.Log(kKvxLogError, L"\tERROR Invalid Handle");
    return;
  }
  for (const std::wstring& path : paths) {
    if (front_panel) {
      log_.Log(kKvxLogInfo, L"\tAdding a 1394 Device");
      Add1394Device(path);
    } else {
      log_.Log(kKvxLogInfo, L"\tAdding a USB HID Composite Device");
      AddHidDevice(path);
    }
  }
}

void MonitorDialog::Add1394Device(const std::wstring& path) {
  std::unique_lock<std::mutex> lock(slots_mutex_);
  for (size_t i = 0; i < k1394Slots; ++i) {
    // A path already held in a slot is not opened twice.
    if (!slots_[i].handle || slots_[i].path != path) continue;
    log_.Log(kKvxLogInfo, L"Already found device in list: index:%d", i);
    const std::vector<KVX_DEV_INFO_STRUCT> records = scanned_.Records();
    log_.Log(kKvxLogInfo, L"num dev %d", records.size());
    for (const KVX_DEV_INFO_STRUCT& record : records) {
      const std::wstring serial = SerialNumberOf(record);
      log_.Log(kKvxLogInfo, L"%sSerial Number -->%s<--", serial,
               slots_[i].serial);
      if (serial != slots_[i].serial) continue;
      // The device stays on its listener unless its scanned record polls the button; then the slot
      // is freed, which cancels the listener's request.
      if (!PollsButton(record)) return;
      log_.Log(kKvxLogError,
               L"Poll for device button instead of using front panel driver");
      FreeSlotLocked(i);
    }
    // Returns even when no record matches, leaving the slot as it is.
    return;
  }
  size_t index = 0;
  // Slot 0 is taken when free; otherwise the first free slot from 1, with k1394Slots meaning all
  // are taken.
  if (slots_[0].handle) {
    for (index = 1; index < k1394Slots; ++index) {
      log_.Log(kKvxLogInfo, L"Adding Device Now %i 1394 devices", index);
      if (!slots_[index].handle) break;
    }
  }
  if (index == k1394Slots) {
    log_.Log(kKvxLogError, L"Maximum number of 1394 devices (%d) exceeded",
             k1394Slots);
    return;
  }
  std::unique_ptr<DeviceHandle> opened;
  if (host_.devices->Open(path, &opened) != kErrorSuccess) {
    // The slot stays free and no listener starts.
    log_.Log(kKvxLogError, L"Unable to open device");
    return;
  }
  DeviceSlot& slot = slots_[index];
  // The serial starts empty, so the loop above matches no record for this slot until the serial is
  // filled in.
  slot.path = path;
  slot.serial.clear();
  slot.handle = std::move(opened);
  threads_.Start(
      [this, index, handle = slot.handle] { Listen1394Thread(index, handle); });
}

void MonitorDialog::AddHidDevice(const std::wstring& path) {
  std::unique_lock<std::mutex> lock(slots_mutex_);
  // HID slots are kFirstHidSlot up to kDeviceSlots; logged indices count from the first HID slot.
  for (size_t i = kFirstHidSlot; i < kDeviceSlots; ++i) {
    if (slots_[i].handle && slots_[i].path == path) {
      log_.Log(kKvxLogInfo, L"Already found device in list: index:%d",
               i - kFirstHidSlot);
      return;
    }
  }
  size_t index = kFirstHidSlot;
  if (slots_[index].handle) {
    for (index = kFirstHidSlot + 1; index < kDeviceSlots; ++index) {
      log_.Log(kKvxLogInfo, L"Adding Device Now %i HID devices",
               index - kFirstHidSlot);
      if (!slots_[index].handle) break;
    }
  }
  if (index == kDeviceSlots) {
    log_.Log(kKvxLogError, L"Maximum number of HID devices (%d) exceeded",
             kHidSlots);
    return;
  }
  std::unique_ptr<DeviceHandle> opened;
  if (host_.devices->Open(path, &opened) != kErrorSuccess) {
    log_.Log(kKvxLogError, L"\tUnable to open HID device");
    return;
  }
  std::wstring manufacturer;
  const Win32Error error = opened->GetHidManufacturer(&manufacturer);
  // A device that gives no manufacturer text is left without a slot.
  if (error != kErrorSuccess) {
    log_.Log(kKvxLogInfo, L"Not HidD_GetManufacturerString");
    return;
  }
  // The maker's word and nothing after it: "Korvex Inc" is someone else.
  if (!EqualsIgnoringCase(manufacturer, kMakerWord)) {
    log_.Log(kKvxLogInfo, L"Not a Korvex Drive");
    return;
  }
  log_.Log(kKvxLogInfo, L"Found it! will launch thread");
  // The slot is taken only after the manufacturer check, so a device from another maker never
  // holds one.
  DeviceSlot& slot = slots_[index];
  slot.path = path;
  slot.serial.clear();
  slot.handle = std::move(opened);
  threads_.Start(
      [this, index, handle = slot.handle] { ListenHidThread(index, handle); });
}

// ---------------------------------------------------------------------------
// Messages.

void MonitorDialog::ShowMessage(uint32_t id) { ShowText(strings_.Get(id)); }

void MonitorDialog::ShowText(const std::wstring& text) {
  // System-modal with one OK button; the call returns only once the box is closed, which is why a
  // rescan can be asked for while another runs.
  host_.message_box->Show(text, strings_.Get(kStrTitle),
                          kMbOk | kMbSystemModal);
}

}  // namespace korvex
