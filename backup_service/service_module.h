// The backup service's process frame: the command line, registration, the
// service entry and its control handler, the run loop that serves the
// command method while the job controller works, and the event-log texts.
//
// One ServiceModule exists from program start to exit. Without a switch
// it runs the service: as a service when the class registration names one
// ("LocalService") and the service manager started this process, else as
// a plain server started by hand or by the bus. Either way the run loop
//   1. takes the bus name and serves `command` (a second instance finds the
//      name taken and ends at once, so two never run backups side by side),
//   2. logs "Service started" (and reports RUNNING as a service),
//   3. starts the job controller, which announces its backup runs through
//      the served object (a controller that cannot start ends the process
//      in order, with its error as exit code),
//   4. waits on the controller's stop event (set by the stop control,
//      SIGTERM on Linux, or by a broken bus connection),
//   5. stops taking commands, stops the controller, gives the name back.
// A `command` that comes before step 3 is done waits for it; one that
// comes after step 5 began is answered and dropped. `command` returns
// success whatever the text.
//
// Event-log texts go to the event log as a service, and to standard output
// (one line each) otherwise.
#ifndef KORVEX_BACKUP_SERVICE_SERVICE_MODULE_H_
#define KORVEX_BACKUP_SERVICE_SERVICE_MODULE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "backup_service/command_sink.h"
#include "platform/command_bus.h"
#include "platform/debug_output.h"
#include "platform/event_log.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/service_installer.h"
#include "platform/settings_store.h"

namespace korvex {

// Event-log texts.
inline constexpr std::wstring_view kServiceStartedText = L"Service started";
inline constexpr std::wstring_view kServiceStoppedText = L"Service stopped";
inline constexpr std::wstring_view kHandlerNotInstalledText =
    L"Handler not installed";
inline constexpr std::wstring_view kBadServiceRequestText =
    L"Bad service request";
// The debug line after a stop request has been passed on.
inline constexpr std::wstring_view kSignalServiceMainText =
    L"Signal service_main thread\n";

// An event-log text is cut to this many characters.
inline constexpr size_t kEventTextLimit = 255;

// SERVICE_STATUS, as far as this service fills it.
struct ServiceStatus {
  uint32_t service_type = 0x10;  // SERVICE_WIN32_OWN_PROCESS
  ServiceState current_state = ServiceState::kStopped;
  uint32_t controls_accepted = 1;  // SERVICE_ACCEPT_STOP
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// The host's services that the frame uses. Each must outlive the module.
struct ServiceHost {
  SettingsStore& settings;
  Processes& processes;
  ServiceInstaller& installer;
  CommandBus& bus;
  ServiceControl& control;
  EventLog& event_log;
  DebugOutput& debug;
  MessageBox& message_box;
  std::ostream& standard_output;
  std::ostream& standard_error;
};

class ServiceModule final : private CommandReceiver {
 public:
  ServiceModule(const ServiceHost& host, CommandSink& job_controller);
  ~ServiceModule() override;

  ServiceModule(const ServiceModule&) = delete;
  ServiceModule& operator=(const ServiceModule&) = delete;

  // The process entry after start-up: does what the whole command line
  // asks and returns the process exit code. Without a switch: 2 (or
  // another settings-store error) when the class registration is missing,
  // else the service status's exit code (0 after an orderly run).
  int Run(std::wstring_view command_line);

  // The control handler: stop and shutdown set the controller's stop
  // event; pause, continue and interrogate do nothing; another code is
  // logged as a bad request.
  void HandleControl(uint32_t control);

  // Object lifetime: each `command` call holds a lock on the server while
  // it runs.
  long Lock();
  long Unlock();

  bool service_mode() const { return service_mode_; }
  ServiceStatus status() const;
  long lock_count() const { return lock_count_.load(); }

 private:
  void ServiceMain();
  void LocalServerMain();
  Win32Error InstallControlHandler();
  void RunLoop();
  void SetServiceStatus(ServiceState state);
  void SetExitCode(Win32Error error);
  void LogEvent(std::wstring_view text);
  void ReportFailure(std::wstring_view text);
  void RequestStop();

  // CommandReceiver: the method `command` and the end of the bus.
  void OnCommand(std::wstring_view text, int32_t len) override;
  void OnBusLost() override;

  const ServiceHost host_;
  const std::wstring service_name_;
  mutable std::mutex status_mutex_;
  ServiceStatus status_;
  // The stand-in for the status handle: the installed control handler.
  std::unique_ptr<ControlRegistration> status_handle_;
  bool service_mode_ = true;
  std::thread::id main_thread_id_;
  std::atomic<long> lock_count_{0};
  CommandSink& job_controller_;

  // Whether commands reach the controller: they wait while it starts, are
  // passed on while it runs, and are dropped once it stops; the stop waits
  // for those being passed on.
  enum class CommandState { kStarting, kAccepting, kStopped };
  void SetCommandState(CommandState state);
  std::mutex command_mutex_;
  std::condition_variable command_state_changed_;
  CommandState command_state_ = CommandState::kStarting;
  int commands_in_progress_ = 0;

  std::mutex output_mutex_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_SERVICE_MODULE_H_
