#include "backup_service/service_module.h"

#include <string>

#include "backup_service/service_command_line.h"
#include "backup_service/service_identity.h"
#include "backup_service/service_registration.h"
#include "platform/text.h"
#include "platform/wait.h"

namespace korvex {
namespace {

// The run loop wakes this often while it waits, as the host's loop did.
constexpr uint32_t kRunLoopWaitMs = 60000;
// "LocalService" is read into a buffer of this many bytes.
constexpr uint32_t kLocalServiceBufferBytes = 260;

std::wstring AppIdKey() { return L"AppID\\" + std::wstring(kAppId); }

}  // namespace

ServiceModule::ServiceModule(const ServiceHost& host,
                             CommandSink& job_controller)
    : host_(host),
      service_name_(kServiceName),
      job_controller_(job_controller) {}

ServiceModule::~ServiceModule() = default;

int ServiceModule::Run(std::wstring_view command_line) {
  const RegistrationHost registration{host_.settings, host_.installer,
                                      host_.message_box};
  switch (ScanServiceCommandLine(command_line)) {
    case ServiceSwitch::kUnregServer:
      return static_cast<int>(UnregisterServer(registration));
    case ServiceSwitch::kRegServer:
      return static_cast<int>(RegisterServer(
          registration, host_.processes.ProgramPath(), /*as_service=*/false));
    case ServiceSwitch::kService:
      return static_cast<int>(RegisterServer(
          registration, host_.processes.ProgramPath(), /*as_service=*/true));
    case ServiceSwitch::kNone:
      break;
  }

  Win32Error error = host_.settings.OpenKey(RegistryHive::kClassesRoot,
                                            L"AppID", RegistryAccess::kRead);
  if (error == kErrorSuccess) {
    error = host_.settings.OpenKey(RegistryHive::kClassesRoot, AppIdKey(),
                                   RegistryAccess::kRead);
  }
  if (error != kErrorSuccess) {
    host_.standard_error << EncodeUtf8(service_name_)
                         << ": not registered; register it with -RegServer "
                            "or -Service first\n"
                         << std::flush;
    return static_cast<int>(error);
  }
  char buffer[kLocalServiceBufferBytes];
  uint32_t size = sizeof buffer;
  service_mode_ = host_.settings.QueryValue(
                      RegistryHive::kClassesRoot, AppIdKey(), L"LocalService",
                      nullptr, buffer, &size) == kErrorSuccess;
  // Started by hand or by the bus, not by the service manager: the service
  // runs as a plain server in this process.
  if (service_mode_ && !host_.control.UnderServiceManager()) {
    service_mode_ = false;
  }
  if (service_mode_) {
    ServiceMain();
  } else {
    LocalServerMain();
  }
  return static_cast<int>(status().win32_exit_code);
}

void ServiceModule::ServiceMain() {
  SetServiceStatus(ServiceState::kStartPending);
  Win32Error error = InstallControlHandler();
  if (error != kErrorSuccess) {
    LogEvent(kHandlerNotInstalledText);
    SetExitCode(error);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.win32_exit_code = 0;
    status_.check_point = 0;
    status_.wait_hint = 0;
  }
  SetServiceStatus(ServiceState::kStartPending);
  RunLoop();
  SetServiceStatus(ServiceState::kStopped);
  LogEvent(kServiceStoppedText);
  status_handle_.reset();
}

// On Linux the stop control (SIGTERM) reaches a plain server too, so it
// gets the same handler.
void ServiceModule::LocalServerMain() {
  Win32Error error = InstallControlHandler();
  if (error != kErrorSuccess) {
    LogEvent(kHandlerNotInstalledText);
    SetExitCode(error);
    return;
  }
  RunLoop();
  status_handle_.reset();
}

Win32Error ServiceModule::InstallControlHandler() {
  return host_.control.RegisterControlHandler(
      [this](uint32_t control) { HandleControl(control); }, &status_handle_);
}

void ServiceModule::RunLoop() {
  main_thread_id_ = std::this_thread::get_id();
  std::unique_ptr<CommandService> served;
  Win32Error error = host_.bus.Serve(KorBackCommandEndpoint(), *this, &served);
  if (error == kErrorAlreadyExists) {
    ReportFailure(L"another instance serves " + DecodeUtf8(kServiceBusName) +
                  L"; this one ends");
    SetExitCode(error);
    SetCommandState(CommandState::kStopped);
    return;
  }
  if (error != kErrorSuccess) {
    // The schedule still runs; only commands cannot reach this process.
    ReportFailure(L"commands cannot be received: bus error " +
                  std::to_wstring(error));
  }
  LogEvent(kServiceStartedText);
  if (service_mode_) SetServiceStatus(ServiceState::kRunning);
  job_controller_.SetAnnouncer(served.get());
  error = job_controller_.Start();
  if (error != kErrorSuccess) {
    // The controller has stopped itself: end now instead of waiting for
    // work that will never come.
    ReportFailure(L"the job controller could not start: error " +
                  std::to_wstring(error));
    SetExitCode(error);
    SetCommandState(CommandState::kStopped);
    job_controller_.SetAnnouncer(nullptr);
    return;
  }
  SetCommandState(CommandState::kAccepting);

  Waitable* const stop[] = {&job_controller_.StopEvent()};
  while (WaitAny(stop, kRunLoopWaitMs) != kWaitObject0) {
  }

  SetCommandState(CommandState::kStopped);
  job_controller_.Stop();
  job_controller_.SetAnnouncer(nullptr);
  served.reset();
}

void ServiceModule::SetCommandState(CommandState state) {
  std::unique_lock<std::mutex> lock(command_mutex_);
  command_state_ = state;
  command_state_changed_.notify_all();
  // The controller stops only once no command is being handed to it.
  if (state == CommandState::kStopped) {
    command_state_changed_.wait(lock,
                                [this] { return commands_in_progress_ == 0; });
  }
}

void ServiceModule::HandleControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop:
      SetServiceStatus(ServiceState::kStopPending);
      RequestStop();
      break;
    case kServiceControlPause:
    case kServiceControlContinue:
    case kServiceControlInterrogate:
      break;
    case kServiceControlShutdown:
      RequestStop();
      break;
    default:
      LogEvent(kBadServiceRequestText);
      break;
  }
}

// The host's loop also received a quit message here; this loop has no
// message queue, and the quit message never ended it anyway.
void ServiceModule::RequestStop() {
  job_controller_.StopEvent().Set();
  host_.debug.Write(kSignalServiceMainText);
}

long ServiceModule::Lock() { return ++lock_count_; }

// The last release would post a quit message to a plain server's loop,
// which ignores it: a plain server runs until its stop event is set.
long ServiceModule::Unlock() { return --lock_count_; }

ServiceStatus ServiceModule::status() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

void ServiceModule::SetServiceStatus(ServiceState state) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.current_state = state;
  }
  if (service_mode_) host_.control.ReportStatus(state);
}

void ServiceModule::SetExitCode(Win32Error error) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.win32_exit_code = error;
}

void ServiceModule::LogEvent(std::wstring_view text) {
  text = text.substr(0, kEventTextLimit);
  if (service_mode_) {
    host_.event_log.ReportInformation(service_name_, text);
    return;
  }
  std::lock_guard<std::mutex> lock(output_mutex_);
  host_.standard_output << EncodeUtf8(text) << '\n' << std::flush;
}

void ServiceModule::ReportFailure(std::wstring_view text) {
  if (service_mode_) {
    host_.event_log.ReportError(service_name_, text);
    return;
  }
  std::lock_guard<std::mutex> lock(output_mutex_);
  host_.standard_error << EncodeUtf8(service_name_) << ": " << EncodeUtf8(text)
                       << '\n'
                       << std::flush;
}

void ServiceModule::OnCommand(std::wstring_view text, int32_t /*len*/) {
  Lock();
  bool accepted = false;
  {
    // A command that comes while the controller starts waits for it. No
    // lock is held while the controller dispatches: the bus holds its own
    // while it runs this call, and the main thread must never wait for
    // the bus while this thread waits for the main thread.
    std::unique_lock<std::mutex> lock(command_mutex_);
    command_state_changed_.wait(
        lock, [this] { return command_state_ != CommandState::kStarting; });
    accepted = command_state_ == CommandState::kAccepting;
    if (accepted) ++commands_in_progress_;
  }
  if (accepted) {
    job_controller_.Dispatch(text);
    std::lock_guard<std::mutex> lock(command_mutex_);
    --commands_in_progress_;
    command_state_changed_.notify_all();
  }
  Unlock();
}

void ServiceModule::OnBusLost() {
  ReportFailure(L"the message bus connection was lost; the service stops");
  RequestStop();
}

}  // namespace korvex
