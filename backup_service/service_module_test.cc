/*
 * Drives ServiceModule through whole runs on a background thread, with the POSIX settings store
 * and processes and fakes for the other host services. FakeBus hands the module's receiver back
 * through a promise, so a test can send commands as the bus would. FakeServiceControl records
 * reported states and replays controls through the installed handler. RecordingSink stands in for
 * the job controller. Each test registers the class as it needs, starts a run, then checks the
 * exit code, states, texts and commands.
 */
#include "backup_service/service_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup_service/service_identity.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/machine_root_test.h"

namespace korvex {
namespace {

using std::chrono::seconds;

// The service manager as the test plays it: whether it started the
// process, the states reported, and the installed handler.
class FakeServiceControl : public ServiceControl {
 public:
  // Only matters when the registration names a LocalService; false by default, so a run is a plain
  // server unless a test sets it.
  bool under_manager = false;

  bool UnderServiceManager() override { return under_manager; }
  void ReportStatus(ServiceState state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  // Keeps the module's handler so Send can deliver controls later, and hands back a fresh
  // registration that the module holds in status_handle_.
  Win32Error RegisterControlHandler(
      std::function<void(uint32_t)> handler,
      std::unique_ptr<ControlRegistration>* registration) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
    *registration = std::make_unique<ControlRegistration>();
    return kErrorSuccess;
  }

  // Copies the handler under the lock and calls it outside it: a stop control reports status
  // through ReportStatus, which takes the same mutex.
  void Send(uint32_t control) {
    std::function<void(uint32_t)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    ASSERT_TRUE(handler);
    handler(control);
  }
  std::vector<ServiceState> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::vector<ServiceState> states_;
  std::function<void(uint32_t)> handler_;
};

// A bus that hands out its receiver, or answers with a chosen error.
class FakeBus : public CommandBus {
 public:
  Win32Error serve_error = kErrorSuccess;
  // Set on the first successful Serve; a second successful Serve on the same FakeBus would throw,
  // since a promise takes one value.
  std::promise<CommandReceiver*> served;

  Win32Error Serve(const CommandEndpoint&, CommandReceiver& receiver,
                   std::unique_ptr<CommandService>* service) override {
    // Returns before creating a service or touching the promise, so the module sees only the error
    // and no receiver is handed out.
    if (serve_error != kErrorSuccess) return serve_error;
    *service = std::make_unique<CommandService>();
    served.set_value(&receiver);
    return kErrorSuccess;
  }
  Win32Error Call(const CommandEndpoint&, std::wstring_view, int32_t, uint32_t,
                  std::string*) override {
    return kErrorInvalidFunction;
  }
};

// Every step succeeds and no service exists; these tests pass an empty command line, so
// registration is never reached.
class NoInstaller : public ServiceInstaller {
 public:
  Win32Error InstallActivation(const ServiceDefinition&, bool) override {
    return kErrorSuccess;
  }
  Win32Error RemoveActivation(const ServiceDefinition&) override {
    return kErrorSuccess;
  }
  bool ServiceExists(const ServiceDefinition&) override { return false; }
  Win32Error CreateService(const ServiceDefinition&,
                           ServiceManagerStep*) override {
    return kErrorSuccess;
  }
  Win32Error DeleteService(const ServiceDefinition&,
                           ServiceManagerStep*) override {
    return kErrorSuccess;
  }
};

class RecordingEventLog : public EventLog {
 public:
  void ReportInformation(std::wstring_view, std::wstring_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(text);
  }
  // Errors go into the same list, so a test sees information and error texts in the order they
  // were logged.
  void ReportError(std::wstring_view, std::wstring_view text) override {
    ReportInformation(L"", text);
  }
  std::vector<std::wstring> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> texts_;
};

class QuietDebug : public DebugOutput {
 public:
  void Write(std::wstring_view) override {}
};

class SilentMessageBox : public MessageBox {
 public:
  int Show(std::wstring_view, std::wstring_view, uint32_t) override {
    return 1;
  }
};

// The job controller's stand-in: what reached it, and a chosen start.
class RecordingSink : public CommandSink {
 public:
  // A failing start also sets the stop event, matching the module's expectation that a controller
  // which cannot start has stopped itself.
  Win32Error start_error = kErrorSuccess;

  Win32Error Start() override {
    started_ = true;
    if (start_error != kErrorSuccess) stop_event_.Set();
    return start_error;
  }
  void Stop() override { stopped_ = true; }
  void Dispatch(std::wstring_view command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(command);
  }
  Event& StopEvent() override { return stop_event_; }

  bool started() const { return started_; }
  bool stopped() const { return stopped_; }
  std::vector<std::wstring> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<std::wstring> commands_;
  Event stop_event_{Event::ResetMode::kManual};
};

class ServiceModuleTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    settings_ = posix::OpenMachineSettingsStore();
    ASSERT_NE(settings_, nullptr);
  }

  // The class registration that Run looks for; as a service it names the
  // service in "LocalService".
  void Register(bool as_service) {
    // The same key the module builds from kAppId; when it is missing, Run ends with the store's
    // error.
    const std::wstring key = L"AppID\\" + std::wstring(kAppId);
    bool created = false;
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kClassesRoot, key, &created),
              kErrorSuccess);
    if (as_service) {
      ASSERT_EQ(settings_->WriteString(RegistryHive::kClassesRoot, key,
                                       L"LocalService", kServiceName),
                kErrorSuccess);
    }
  }

  // Runs the module on a thread of its own; the future gives its exit code.
  std::future<int> RunInBackground() {
    // Replaces any earlier module so one test can make several starts; the earlier run must have
    // ended first, since its thread still uses the old module.
    module_ =
        std::make_unique<ServiceModule>(ServiceHost{.settings = *settings_,
                                                    .processes = *processes_,
                                                    .installer = installer_,
                                                    .bus = bus_,
                                                    .control = control_,
                                                    .event_log = event_log_,
                                                    .debug = debug_,
                                                    .message_box = message_box_,
                                                    .standard_output = output_,
                                                    .standard_error = errors_},
                                        sink_);
    // An empty command line asks for no switch, so Run goes straight to the registration check and
    // then the run loop.
    return std::async(std::launch::async, [this] { return module_->Run(L""); });
  }

  // Returns once RunLoop has passed Serve; get_future works once per promise, so a test may wait
  // for the bus only once.
  CommandReceiver* WaitForBus() {
    auto served = bus_.served.get_future();
    EXPECT_EQ(served.wait_for(seconds(10)), std::future_status::ready);
    return served.get();
  }

  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<Processes> processes_ = posix::NewHostProcesses();
  NoInstaller installer_;
  FakeBus bus_;
  FakeServiceControl control_;
  RecordingEventLog event_log_;
  QuietDebug debug_;
  SilentMessageBox message_box_;
  std::ostringstream output_;
  std::ostringstream errors_;
  RecordingSink sink_;
  std::unique_ptr<ServiceModule> module_;
};

// Started by the service manager: the states go to the manager, the texts
// to the event log, unknown controls are logged, and a stop ends the run
// with exit code 0 after the controller has stopped.
TEST_F(ServiceModuleTest, UnderTheServiceManagerReportsItsStates) {
  Register(/*as_service=*/true);
  control_.under_manager = true;
  std::future<int> run = RunInBackground();
  CommandReceiver* receiver = WaitForBus();
  // OnCommand may block until the controller has started, then dispatches on this thread, so the
  // sink already holds the text on the next line.
  receiver->OnCommand(L"settings force_change E:\\B", 0);
  EXPECT_EQ(sink_.commands(),
            std::vector<std::wstring>{L"settings force_change E:\\B"});
  // 200 is not a handled control, so it is logged as a bad request between the start and stop
  // texts.
  control_.Send(200);
  control_.Send(kServiceControlStop);
  ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(sink_.stopped());
  // Two start-pending reports: one before the handler is installed and one after the status fields
  // are reset.
  EXPECT_EQ(control_.states(),
            (std::vector<ServiceState>{
                ServiceState::kStartPending, ServiceState::kStartPending,
                ServiceState::kRunning, ServiceState::kStopPending,
                ServiceState::kStopped}));
  EXPECT_EQ(event_log_.texts(), (std::vector<std::wstring>{
                                    L"Service started", L"Bad service request",
                                    L"Service stopped"}));
  EXPECT_EQ(output_.str(), "");
  // A command after the stop is answered and dropped.
  receiver->OnCommand(L"", 0);
  EXPECT_EQ(sink_.commands().size(), 1u);
}

// Registered as a service but started by hand or by the bus: it runs as a
// plain server, writes its texts to standard output and reports no state.
TEST_F(ServiceModuleTest, StartedByHandRunsAsAPlainServer) {
  Register(/*as_service=*/true);
  std::future<int> run = RunInBackground();
  WaitForBus();
  // Shutdown ends the run as stop does but reports no stop-pending state; a plain server reports
  // no state at all.
  control_.Send(kServiceControlShutdown);
  ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  // Only the start text appears, because "Service stopped" is logged in ServiceMain alone, which a
  // plain server never runs.
  EXPECT_EQ(output_.str(), "Service started\n");
  EXPECT_EQ(control_.states(), std::vector<ServiceState>{});
  EXPECT_FALSE(module_->service_mode());
}

// The ways a start ends at once: no registration, another instance that
// owns the bus name, a controller that cannot start. None waits.
TEST_F(ServiceModuleTest, StartsThatCannotGoOnEndAtOnce) {
  {
    std::future<int> run = RunInBackground();
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    // Nothing is registered yet, so opening the AppID keys fails and that store error becomes the
    // exit code.
    EXPECT_EQ(run.get(), static_cast<int>(kErrorFileNotFound));
    EXPECT_FALSE(sink_.started());
  }
  Register(/*as_service=*/false);
  {
    bus_.serve_error = kErrorAlreadyExists;
    std::future<int> run = RunInBackground();
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(run.get(), static_cast<int>(kErrorAlreadyExists));
    EXPECT_FALSE(sink_.started());
  }
  {
    bus_.serve_error = kErrorSuccess;
    // The sink sets its own stop event and fails; the run ends with that error and never calls
    // Stop on it.
    sink_.start_error = kErrorNotEnoughMemory;
    std::future<int> run = RunInBackground();
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(run.get(), static_cast<int>(kErrorNotEnoughMemory));
    EXPECT_TRUE(sink_.started());
    EXPECT_FALSE(sink_.stopped());
  }
}

}  // namespace
}  // namespace korvex
