// MonitorDialog: the monitor's hidden main window. It owns the monitor's
// state (device slots, stop events, the session flag, the poll thread's
// flag), runs on the event loop's thread, and starts the listener, poll and
// action threads. Those threads are never joined: they end themselves when
// their device goes or a stop event is set, and otherwise end with the
// process. It reaches the drives and the host only through its MonitorHost.
#ifndef KORVEX_MONITOR_MONITOR_DIALOG_H_
#define KORVEX_MONITOR_MONITOR_DIALOG_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/auto_unlock_list.h"
#include "monitor/detached_threads.h"
#include "monitor/device_data.h"
#include "monitor/library_logger.h"
#include "monitor/mirror_error_list.h"
#include "monitor/monitor_host.h"
#include "monitor/monitor_strings.h"
#include "monitor/scanned_drives.h"
#include "platform/event.h"
#include "platform/windows_version.h"

namespace korvex {

inline constexpr size_t k1394Slots = 100;
inline constexpr size_t kHidSlots = 20;
inline constexpr size_t kFirstHidSlot = k1394Slots;
inline constexpr size_t kDeviceSlots = k1394Slots + kHidSlots;

// One watched device interface. In use while `handle` is set; the listener
// of the slot holds a reference of its own, so freeing the slot (closing
// our reference) never pulls the handle from under a pending request.
struct DeviceSlot {
  std::wstring serial;  // 1394 slots: from the driver's device information
  std::shared_ptr<DeviceHandle> handle;
  std::optional<std::wstring> path;
};

// Put before a serial number by a listener whose drive must always use the
// suite's own backup; the action launcher takes it off again.
inline constexpr std::wstring_view kForceOwnBackupPrefix = L"KorBack Now ";

// The manager application, below the install path.
inline constexpr std::wstring_view kManagerAppPath =
    L"ManagerApp\\korutilities.exe";

// The registry key of the monitor's settings under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kTapstoneKey[] =
    L"SOFTWARE\\Korvex\\Vidod Odudu Duzeva";

class MonitorDialog {
 public:
  MonitorDialog(const MonitorHost& host, const MonitorStrings& strings,
                uint32_t registered_message);

  // The dialog's initialisation: the session decision, the stop events,
  // the first scan and the device-change watch. Leaves the monitor
  // inactive when one of them fails.
  void Initialize();

  // Stops every listener and the poll thread (the monitor is ending).
  void StopListening();

  // The monitor ends: the session watch is closed (with the log line of
  // the unregistering where sessions are followed) and listening stops.
  void Shutdown();

  // WM_DEVICECHANGE: a device event and its data block.
  void OnDeviceChange(uint32_t event);
  void OnDeviceEvent(uint32_t event, std::span<const uint8_t> data);

  // WM_WTSSESSION_CHANGE: the own session or the console may have moved.
  void OnSessionChange();

  // Whether this monitor's session has the console now.
  bool SessionActive() const { return session_active_; }
  // Whether a console connect waits for listeners to end.
  bool ConnectWaitPending() const { return connect_timer_ != 0; }

  // Part of the drive discovery, public for tests.
  void RescanDevices();
  void EnumerateDevices(const Guid& interface_class);
  void Add1394Device(const std::wstring& path);
  void AddHidDevice(const std::wstring& path);

  // Slots in use in [first, first + count).
  size_t CountSlotsInUse(size_t first, size_t count);

  // Starts RunAppThread for one press.
  void StartRunApp(std::wstring serial);

  // True once every thread the dialog started has ended, false when
  // `timeout` passed first (for either group of threads). For tests, which must
  // not take away what the threads use while one still runs; the monitor itself
  // never waits.
  bool WaitForThreads(std::chrono::milliseconds timeout);
  // The same for the threads that buttons and device changes started (the
  // listeners, the poll thread, the actions), leaving out the device data
  // thread, which lives until the monitor stops listening.
  bool WaitForEventThreads(std::chrono::milliseconds timeout);

 private:
  // Slots.
  void FreeSlotLocked(size_t index);
  // Frees slot `index` only while it still holds `handle`: a listener that
  // was told to stop must not free a slot that meanwhile went to another
  // device.
  void FreeSlotIfOwned(size_t index, const DeviceHandle* handle);
  bool SlotOwned(size_t index, const DeviceHandle* handle);

  // Sessions (session_events.cc).
  bool LoadSessionApi();
  void OnConsoleConnect();
  void ConnectWaitStep();
  void FinishConsoleConnect();
  void OnConsoleDisconnect();
  void OnUserDefinedEvent(std::span<const uint8_t> data);

  // One pass of RescanDevices.
  void RescanOnce();
  // Stops the poll threads that were started and waits for them.
  void StopPollThreads();
  // Whether a poll thread that a rescan still waits for has not ended.
  bool PollThreadsPending() const;

  // Listeners (button_listeners.cc).
  bool DeviceIoWait(DeviceHandle& handle, uint32_t code,
                    std::span<uint8_t> output, uint32_t* bytes_returned,
                    Overlapped* overlapped);
  void Listen1394Thread(size_t index, std::shared_ptr<DeviceHandle> handle);
  void ListenHidThread(size_t index, std::shared_ptr<DeviceHandle> handle);
  void PollButtonThread(uint64_t generation);
  // Whether the poll thread of `generation` may still act.
  bool PollMayAct(uint64_t generation) const;
  void RegisterMirrorFailure(const KVX_DEV_INFO_STRUCT& record);
  void MirrorErrorThread(std::wstring serial, std::wstring drive_text);

  // The checks after every scan (per_scan_checks.cc): drive icons, the
  // unlock list, automatic unlock and the file systems.
  void RunPerScanChecks(const std::vector<KVX_DEV_INFO_STRUCT>& drives);

  // The action launcher (action_launcher.cc).
  void RunAppThread(std::wstring input);
  std::wstring ReadInstallPath(bool log);

  // The first-run welcome (welcome.cc).
  bool ReadFirstTimeFlag();
  void ShowWelcomeIfFirstRun();
  bool ShellOpenReported(const std::wstring& program,
                         const std::wstring& parameters,
                         std::wstring_view failure_log);
  bool LaunchRelay(wchar_t letter);
  bool IsVistaBackupDefault();
  bool LaunchVistaBackup();
  bool IsVistaOrLater();
  void ShowMessage(uint32_t id);
  void ShowText(const std::wstring& text);

  const MonitorHost host_;
  const LibraryLogger log_;
  const MonitorStrings& strings_;
  const uint32_t registered_message_;
  WindowsVersion version_;

  std::atomic<bool> poll_thread_running_{false};
  // Raised for each poll thread started and at every stop: a thread acts
  // only while it still holds the number it was started with.
  std::atomic<uint64_t> poll_generation_{0};
  // The numbers of the poll threads started that have not yet set
  // PollDoneEvent, and the number up to which a rescan gave up waiting.
  mutable std::mutex polls_mutex_;
  std::set<uint64_t> polls_unsignalled_;
  uint64_t polls_abandoned_upto_ = 0;
  std::atomic<bool> session_active_{false};

  // The session follower, on the loop's thread only.
  bool follow_sessions_ = false;
  std::wstring own_session_;
  bool was_console_ = false;
  std::unique_ptr<SessionChangeWatch> session_watch_;
  EventLoop::TimerId connect_timer_ = 0;
  int connect_counter_ = 0;
  int connect_steps_ = 0;
  // A rescan under way, and one asked for meanwhile.
  bool rescanning_ = false;
  bool rescan_again_ = false;
  // The serial number of the last broadcast press.
  std::wstring event_serial_;
  Event kill_1394_event_{Event::ResetMode::kManual};
  Event hid_stop_event_{Event::ResetMode::kManual};
  Event poll_done_event_{Event::ResetMode::kManual};

  std::mutex slots_mutex_;
  std::array<DeviceSlot, kDeviceSlots> slots_;

  ScannedDrives scanned_;
  DeviceData device_data_{host_, scanned_};
  // Ends the device data thread's pause: the monitor is ending.
  Event device_data_stop_{Event::ResetMode::kManual};
  MirrorErrorList mirror_errors_;
  AutoUnlockList unlock_list_{log_};
  std::unique_ptr<DeviceChangeWatch> change_watch_;
  // The text form of the mirror-failure windows, where the host has none.
  std::unique_ptr<DiagnosticDialogs> message_dialogs_ =
      NewMessageDiagnosticDialogs(host_.message_box);
  DetachedThreads threads_;
  DetachedThreads data_thread_;
};

// Windows XP and Server 2003: the versions whose session functions the
// monitor binds (Windows 2000 has none, Vista needs none).
bool SessionApiUsable(const WindowsVersion& version);

}  // namespace korvex

#endif  // KORVEX_MONITOR_MONITOR_DIALOG_H_
