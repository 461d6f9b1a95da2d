#include "platform/posix/sdbus_command_bus.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "platform/wait.h"

namespace korvex::posix {
namespace {

bool NameIs(std::string_view name, std::string_view suffix) {
  return name == std::string("org.freedesktop.DBus.Error.").append(suffix) ||
         name == std::string("System.Error.").append(suffix);
}

// Milliseconds until an absolute CLOCK_MONOTONIC time in microseconds, for
// poll(): -1 for none.
int PollTimeout(uint64_t deadline_usec) {
  if (deadline_usec == UINT64_MAX) return -1;
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t now_usec = static_cast<uint64_t>(now.tv_sec) * 1000000 +
                      static_cast<uint64_t>(now.tv_nsec) / 1000;
  if (deadline_usec <= now_usec) return 0;
  uint64_t wait_ms = (deadline_usec - now_usec + 999) / 1000;
  return wait_ms > INT_MAX ? INT_MAX : static_cast<int>(wait_ms);
}

class SdbusCommandService final : public CommandService {
 public:
  SdbusCommandService(std::unique_ptr<sdbus::IConnection> connection,
                      std::string bus_name, CommandReceiver& receiver,
                      int wake_fd)
      : connection_(std::move(connection)),
        bus_name_(std::move(bus_name)),
        receiver_(receiver),
        wake_fd_(wake_fd) {}

  ~SdbusCommandService() override {
    uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    object_.reset();
    try {
      connection_->releaseName(bus_name_);
    } catch (const sdbus::Error&) {
      // The bus went away; the name went with it.
    }
    ::close(wake_fd_);
  }

  // Publishes the object; false with the bus's error name on failure.
  void Publish(const CommandEndpoint& endpoint) {
    object_ = sdbus::createObject(*connection_, endpoint.object_path);
    object_->registerMethod(
        endpoint.interface_name, std::string(kCommandMethodName), "si",
        {std::string(kCommandTextArgument),
         std::string(kCommandLengthArgument)},
        "", {}, [this](sdbus::MethodCall call) { Answer(std::move(call)); });
    object_->finishRegistration();
  }

  void Start() {
    thread_ = std::thread([this] { Loop(); });
  }

 private:
  void Answer(sdbus::MethodCall call) {
    std::string text;
    int32_t len = 0;
    call >> text >> len;
    receiver_.OnCommand(DecodeUtf8(text), len);
    sdbus::MethodReply reply = call.createReply();
    reply.send();
  }

  void Loop() {
    for (;;) {
      sdbus::IConnection::PollData poll_data;
      try {
        while (connection_->processPendingRequest()) {
        }
        poll_data = connection_->getEventLoopPollData();
      } catch (const sdbus::Error&) {
        receiver_.OnBusLost();
        return;
      }
      pollfd fds[2] = {{poll_data.fd, poll_data.events, 0},
                       {wake_fd_, POLLIN, 0}};
      int ready = ::poll(fds, 2, PollTimeout(poll_data.timeout_usec));
      if (ready < 0 && errno != EINTR) {
        receiver_.OnBusLost();
        return;
      }
      if (fds[1].revents != 0) return;
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  const std::string bus_name_;
  CommandReceiver& receiver_;
  const int wake_fd_;
  std::unique_ptr<sdbus::IObject> object_;
  std::thread thread_;
};

class SdbusCommandBus final : public CommandBus {
 public:
  Win32Error Serve(const CommandEndpoint& endpoint, CommandReceiver& receiver,
                   std::unique_ptr<CommandService>* service) override {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
      connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error&) {
      return kErrorRpcServerUnavailable;
    }
    int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return kErrorNotEnoughMemory;
    sdbus::IConnection& bus = *connection;
    auto served = std::make_unique<SdbusCommandService>(
        std::move(connection), endpoint.bus_name, receiver, wake_fd);
    try {
      // The object is in place before the name is taken, so that a call
      // queued for the name (the one that started the service) finds it.
      served->Publish(endpoint);
      bus.requestName(endpoint.bus_name);
    } catch (const sdbus::Error& error) {
      Win32Error code = Win32ErrorFromBusError(error.getName());
      return code == kErrorGenFailure ? kErrorRpcServerUnavailable : code;
    }
    served->Start();
    *service = std::move(served);
    return kErrorSuccess;
  }

  Win32Error Call(const CommandEndpoint& endpoint, std::wstring_view text,
                  int32_t len, uint32_t timeout_ms,
                  std::string* detail) override {
    std::unique_ptr<sdbus::IConnection> connection;
    try {
      connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& error) {
      if (detail != nullptr) *detail = error.what();
      return kErrorRpcServerUnavailable;
    }
    try {
      std::unique_ptr<sdbus::IProxy> proxy = sdbus::createProxy(
          *connection, endpoint.bus_name, endpoint.object_path);
      sdbus::MethodCall call = proxy->createMethodCall(
          endpoint.interface_name, std::string(kCommandMethodName));
      try {
        call << EncodeUtf8(text) << len;
      } catch (const sdbus::Error& error) {
        if (detail != nullptr) *detail = error.what();
        return kErrorInvalidParameter;
      }
      // sd-bus reads a time-out of 0 as its default of 25 seconds.
      uint64_t timeout_usec =
          timeout_ms == kInfinite
              ? UINT64_MAX
              : std::max<uint64_t>(1, uint64_t{timeout_ms} * 1000);
      proxy->callMethod(call, timeout_usec);
    } catch (const sdbus::Error& error) {
      if (detail != nullptr) *detail = error.what();
      return Win32ErrorFromBusError(error.getName());
    }
    return kErrorSuccess;
  }
};

}  // namespace

Win32Error Win32ErrorFromBusError(std::string_view name) {
  if (NameIs(name, "ServiceUnknown") || NameIs(name, "NameHasNoOwner") ||
      NameIs(name, "UnknownObject") || NameIs(name, "UnknownInterface") ||
      NameIs(name, "UnknownMethod")) {
    return kErrorServiceDoesNotExist;
  }
  if (name.starts_with("org.freedesktop.DBus.Error.Spawn.") ||
      NameIs(name, "Disconnected")) {
    return kErrorServiceNotActive;
  }
  if (NameIs(name, "AccessDenied") || NameIs(name, "EACCES") ||
      NameIs(name, "EPERM")) {
    return kErrorAccessDenied;
  }
  if (NameIs(name, "FileExists") || NameIs(name, "EEXIST") ||
      NameIs(name, "EALREADY")) {
    return kErrorAlreadyExists;
  }
  if (NameIs(name, "NoReply") || NameIs(name, "Timeout") ||
      NameIs(name, "TimedOut") || NameIs(name, "ETIMEDOUT")) {
    return kErrorTimeout;
  }
  if (NameIs(name, "InvalidArgs") || NameIs(name, "EINVAL")) {
    return kErrorInvalidParameter;
  }
  if (NameIs(name, "NoServer") || NameIs(name, "ECONNREFUSED") ||
      NameIs(name, "ENOENT") || NameIs(name, "FileNotFound") ||
      NameIs(name, "ECONNRESET") || NameIs(name, "ENOTCONN")) {
    return kErrorRpcServerUnavailable;
  }
  return kErrorGenFailure;
}

std::unique_ptr<CommandBus> NewSystemCommandBus() {
  return std::make_unique<SdbusCommandBus>();
}

}  // namespace korvex::posix
