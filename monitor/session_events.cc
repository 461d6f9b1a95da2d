// MonitorDialog: following the own session and the console's (the session
// decision at start-up, console connect and disconnect, the own session's
// end), and the driver's broadcast of a press.
#include <cstdint>

#include "monitor/device_broadcast.h"
#include "monitor/monitor_dialog.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// The console-connect wait: a step every 500 ms, at most 31 steps, the
// counter logged from 29 down to -1.
constexpr uint32_t kConnectStepMs = 500;
constexpr int kConnectSteps = 31;
constexpr int kConnectFirstCount = 29;

}  // namespace

bool MonitorDialog::LoadSessionApi() {
  Sessions* sessions = host_.sessions;
  // Where no session manager runs, or this process belongs to no session
  // (a service, a container), no console change will ever come: the
  // monitor acts as the console's at once.
  if (sessions == nullptr || !sessions->SessionManagerRunning()) {
    log_.Log(kKvxLogInfo,
             L"No session manager runs: acting as the console session");
    session_active_ = true;
    return true;
  }
  own_session_ = sessions->CallerSession();
  if (own_session_.empty()) {
    log_.Log(kKvxLogInfo,
             L"This process belongs to no login session: acting as the "
             L"console session");
    session_active_ = true;
    return true;
  }
  SessionState state = SessionState::kOpen;
  if (Win32Error error = sessions->GetSessionState(own_session_, &state)) {
    log_.Log(kKvxLogError, L"Session %s: state unknown (%d)", own_session_,
             error);
    ShowMessage(kStrQuerySessionFailed);
    return false;
  }
  if (Win32Error error = sessions->WatchSessionChanges(
          *host_.loop, [this] { OnSessionChange(); }, &session_watch_)) {
    // As when registering for notifications keeps failing: the console's.
    log_.Log(kKvxLogError,
             L"Unable to watch session changes (%d): acting as the console "
             L"session",
             error);
    session_active_ = true;
    return true;
  }
  follow_sessions_ = true;
  const std::optional<ConsoleSession> console =
      sessions->ActiveConsoleSession();
  was_console_ = console && console->id == own_session_;
  session_active_ = was_console_;
  log_.Log(kKvxLogInfo, L"Session %s, console session %s", own_session_,
           console ? console->id : std::wstring(L"none"));
  return true;
}

void MonitorDialog::OnSessionChange() {
  if (!follow_sessions_) return;
  SessionState state = SessionState::kOpen;
  if (host_.sessions->GetSessionState(own_session_, &state) == kErrorSuccess &&
      state != SessionState::kOpen) {
    // The end of the user's session ends its monitor.
    log_.Log(kKvxLogInfo,
             state == SessionState::kClosing
                 ? L"Session %s is closing: Tapstone ends"
                 : L"Session %s has ended: Tapstone ends",
             own_session_);
    follow_sessions_ = false;
    host_.loop->Quit(0);
    return;
  }
  const std::optional<ConsoleSession> console =
      host_.sessions->ActiveConsoleSession();
  const bool is_console = console && console->id == own_session_;
  if (is_console == was_console_) return;
  was_console_ = is_console;
  if (is_console) {
    OnConsoleConnect();
  } else {
    OnConsoleDisconnect();
  }
}

void MonitorDialog::OnConsoleConnect() {
  log_.Log(kKvxLogInfo, L"WTS_CONSOLE_CONNECT");
  if (connect_timer_ != 0) host_.loop->KillTimer(connect_timer_);
  connect_counter_ = kConnectFirstCount;
  connect_steps_ = 0;
  // Timer steps rather than sleeps: the loop goes on meanwhile, so open
  // windows keep painting and a disconnect can cancel the wait.
  connect_timer_ =
      host_.loop->SetTimer(kConnectStepMs, true, [this] { ConnectWaitStep(); });
}

void MonitorDialog::ConnectWaitStep() {
  log_.Log(kKvxLogInfo, L"WTS_CONNECT %d", connect_counter_--);
  ++connect_steps_;
  // Every listener of the session's last stay must have let go of its slot,
  // HID ones too: one still ending would keep its slot past the rescan,
  // then leave, and its drive would go unwatched.
  std::optional<size_t> busy;
  uintptr_t busy_handle = 0;
  {
    std::lock_guard<std::mutex> lock(slots_mutex_);
    for (size_t i = 0; i < kDeviceSlots; ++i) {
      if (!slots_[i].handle) continue;
      busy = i;
      busy_handle = reinterpret_cast<uintptr_t>(slots_[i].handle.get());
      break;
    }
  }
  if (!busy) {
    FinishConsoleConnect();
    return;
  }
  log_.Log(kKvxLogInfo, L"WTS_CONNECT invalid handle %d %d", *busy,
           busy_handle);
  if (connect_steps_ >= kConnectSteps) FinishConsoleConnect();
}

void MonitorDialog::FinishConsoleConnect() {
  host_.loop->KillTimer(connect_timer_);
  connect_timer_ = 0;
  kill_1394_event_.Reset();
  hid_stop_event_.Reset();
  session_active_ = true;
  RescanDevices();
}

void MonitorDialog::OnConsoleDisconnect() {
  log_.Log(kKvxLogInfo, L"WTS_CONSOLE_DISCONNECT");
  if (connect_timer_ != 0) {
    // The session left again before the wait ended: no rescan.
    host_.loop->KillTimer(connect_timer_);
    connect_timer_ = 0;
    log_.Log(kKvxLogInfo, L"Console connect cancelled");
  }
  session_active_ = false;
  // Polled drives stop reacting too while the session is away. Only the
  // poll thread sets PollDoneEvent, when it ends, so the rescan after a
  // reconnect waits for it and exactly one poll thread runs afterwards.
  poll_thread_running_ = false;
  ++poll_generation_;
  kill_1394_event_.Set();
  hid_stop_event_.Set();
}

void MonitorDialog::OnUserDefinedEvent(std::span<const uint8_t> data) {
  log_.Log(kKvxLogInfo, L"User Defined Event Received");
  const DeviceBroadcast broadcast = ParseDeviceBroadcast(data);
  const BroadcastVerdict verdict = broadcast.verdict;
  if (verdict == BroadcastVerdict::kTooShort ||
      verdict == BroadcastVerdict::kNotDeviceType0 ||
      verdict == BroadcastVerdict::kNameUnended) {
    log_.Log(kKvxLogError, L"%s (%d bytes)", BroadcastVerdictText(verdict),
             data.size());
    return;
  }
  log_.Log(kKvxLogInfo, L"%s", broadcast.name);
  if (verdict == BroadcastVerdict::kOtherName) {
    log_.Log(kKvxLogInfo, L"%s", BroadcastVerdictText(verdict));
    return;
  }
  log_.Log(kKvxLogInfo, L"KVX (Tamsin) Event Received");
  if (verdict == BroadcastVerdict::kPathUnended) {
    log_.Log(kKvxLogError, L"%s", BroadcastVerdictText(verdict));
    return;
  }
  log_.Log(kKvxLogInfo, L"%s", broadcast.path);
  if (verdict == BroadcastVerdict::kPathWithoutClass) {
    log_.Log(kKvxLogError, L"%s", BroadcastVerdictText(verdict));
    return;
  }
  log_.Log(kKvxLogInfo, L"%s", broadcast.key);
  if (verdict != BroadcastVerdict::kButtonPress) {
    log_.Log(kKvxLogInfo, L"%s (0x%x)", BroadcastVerdictText(verdict),
             broadcast.code);
    return;
  }
  uint32_t size = 0;
  RegistryValueType type = kRegNone;
  host_.settings->QueryValue(RegistryHive::kLocalMachine, broadcast.key,
                             kDeviceInstanceValue, &type, nullptr, &size);
  log_.Log(kKvxLogInfo, L"Read Serial Number Size %d", size);
  std::wstring instance;
  if (host_.settings->ReadString(RegistryHive::kLocalMachine, broadcast.key,
                                 kDeviceInstanceValue,
                                 &instance) != kErrorSuccess) {
    log_.Log(kKvxLogError,
             L"No DeviceInstance for the device: nothing "
             L"started");
    return;
  }
  log_.Log(kKvxLogInfo, L"Read Serial Number -->%s<--", instance);
  const size_t slash = instance.rfind(L'\\');
  log_.Log(kKvxLogInfo, L"Serial Number found is -->%s<--",
           slash == std::wstring::npos ? instance : instance.substr(slash + 1));
  const std::wstring serial = SerialOfDeviceInstance(instance);
  log_.Log(kKvxLogInfo, L"Serial Number of the event -->%s<--", serial);
  if (serial.empty()) {
    log_.Log(kKvxLogError, L"Empty serial number: nothing started");
    return;
  }
  event_serial_ = serial;
  StartRunApp(serial);
}

}  // namespace korvex
