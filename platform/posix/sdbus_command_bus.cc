/*
 * Carries text commands and signals over the D-Bus system bus with sdbus-c++, and SdbusCommandBus
 * opens a fresh system-bus connection for each Serve, Call or Watch. A served object runs its own
 * thread, which answers method calls, sends the signals that Announce queued, and sleeps in poll
 * on the bus descriptor together with an eventfd that Wake writes to. A watch runs on its caller's
 * thread inside Wait and tracks the name's owner, so it takes signals only from the server. Bus
 * error names become Win32 errors in Win32ErrorFromBusError.
 */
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
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/wait.h"

namespace korvex::posix {
namespace {

bool NameIs(std::string_view name, std::string_view suffix) {
  // Accepts both the standard D-Bus error prefix and the System.Error. prefix, as in
  // System.Error.EACCES for the suffix "EACCES".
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
  // Rounds up so poll never wakes before the deadline: 1500 microseconds left gives 2 ms, not 1.
  uint64_t wait_ms = (deadline_usec - now_usec + 999) / 1000;
  return wait_ms > INT_MAX ? INT_MAX : static_cast<int>(wait_ms);
}

// The D-Bus signature of a CommandSignal.
constexpr char kSignalSignature[] = "ats";

// Reads a CommandSignal out of a received signal; false when its arguments
// are not "ats".
bool ReadSignal(sdbus::Message& message, CommandSignal* signal) {
  std::vector<uint64_t> numbers;
  std::string text;
  try {
    message >> numbers >> text;
  } catch (const sdbus::Error&) {
    return false;
  }
  *signal = {.member = message.getMemberName(),
             .numbers = std::move(numbers),
             .text = DecodeUtf8(text)};
  return true;
}

class SdbusCommandService final : public CommandService {
 public:
  // Takes ownership of the connection and of wake_fd, which the destructor closes.
  SdbusCommandService(std::unique_ptr<sdbus::IConnection> connection,
                      std::string bus_name, std::string interface_name,
                      CommandReceiver& receiver, int wake_fd)
      : connection_(std::move(connection)),
        bus_name_(std::move(bus_name)),
        interface_name_(std::move(interface_name)),
        receiver_(receiver),
        wake_fd_(wake_fd) {}

  // Order matters. stopping_ is set under the lock and the loop is woken, so it exits after one
  // last SendQueued and request pass. The thread is joined before object_ is destroyed, so Answer
  // never runs on a freed object. The name is released last.
  ~SdbusCommandService() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    object_.reset();
    try {
      connection_->releaseName(bus_name_);
    } catch (const sdbus::Error&) {
      // The bus went away; the name went with it.
    }
    ::close(wake_fd_);
  }

  // Publishes the object; throws sdbus::Error.
  void Publish(const CommandEndpoint& endpoint) {
    // The method takes "si" (text and length) and returns nothing; Answer runs on whichever thread
    // processes the connection, which after Start is the loop's thread.
    object_ = sdbus::createObject(*connection_, endpoint.object_path);
    object_->registerMethod(
        endpoint.interface_name, std::string(kCommandMethodName), "si",
        {std::string(kCommandTextArgument),
         std::string(kCommandLengthArgument)},
        "", {}, [this](sdbus::MethodCall call) { Answer(std::move(call)); });
    for (const std::string& name : endpoint.signal_names) {
      object_->registerSignal(endpoint.interface_name, name, kSignalSignature,
                              {"numbers", "text"});
    }
    object_->finishRegistration();
  }

  void Start() {
    // Start must follow Publish, because Loop and SendQueued use object_.
    thread_ = std::thread([this] { Loop(); });
  }

  bool Announce(const CommandSignal& signal) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Once stopping or lost, a signal is refused rather than queued where no thread would send
      // it.
      if (stopping_ || lost_) return false;
      queued_.push_back(signal);
    }
    // Wake makes the loop leave poll, so the signal goes out without waiting for bus traffic.
    Wake();
    return true;
  }

 private:
  void Answer(sdbus::MethodCall call) {
    std::string text;
    int32_t len = 0;
    call >> text >> len;
    // The receiver runs on the loop's thread inside processPendingRequest, and the reply is sent
    // only after it returns, so a caller waiting on the reply is released once OnCommand has
    // finished.
    receiver_.OnCommand(DecodeUtf8(text), len);
    sdbus::MethodReply reply = call.createReply();
    reply.send();
  }

  void Wake() {
    uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Sends the queued signals on the loop's thread: the connection serves
  // one thread at a time.
  void SendQueued() {
    std::deque<CommandSignal> sending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapping under the lock lets Announce keep queuing while the signals go out without the
      // lock held.
      sending.swap(queued_);
    }
    for (const CommandSignal& queued : sending) {
      sdbus::Signal signal =
          object_->createSignal(interface_name_, queued.member);
      try {
        signal << queued.numbers << EncodeUtf8(queued.text);
      } catch (const sdbus::Error&) {
        continue;  // a text that D-Bus cannot carry loses its signal only
      }
      object_->emitSignal(signal);
    }
  }

  void Loop() {
    for (;;) {
      sdbus::IConnection::PollData poll_data;
      bool stopping = false;
      try {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stopping = stopping_;
        }
        // Queued signals go out before requests are handled and before the poll, so a signal that
        // woke the loop just now is sent this turn.
        SendQueued();
        while (connection_->processPendingRequest()) {
        }
        // The stop is checked after the last pass, so signals queued before the destructor still
        // go out.
        if (stopping) return;
        poll_data = connection_->getEventLoopPollData();
      } catch (const sdbus::Error&) {
        Lost();
        return;
      }
      pollfd fds[2] = {{poll_data.fd, poll_data.events, 0},
                       {wake_fd_, POLLIN, 0}};
      // The eventfd sits beside the bus descriptor so that Announce and the destructor can end the
      // wait.
      int ready = ::poll(fds, 2, PollTimeout(poll_data.timeout_usec));
      // EINTR only loops again; any other poll failure counts as a lost bus.
      if (ready < 0 && errno != EINTR) {
        Lost();
        return;
      }
      if (fds[1].revents != 0) {
        uint64_t count = 0;
        // Reading resets the eventfd counter to zero, so several Wakes cost one turn.
        while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
    }
  }

  // Clears the queue and makes Announce refuse from now on, then tells the receiver outside the
  // lock, on the loop's thread.
  void Lost() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lost_ = true;
      queued_.clear();
    }
    receiver_.OnBusLost();
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  const std::string bus_name_;
  const std::string interface_name_;
  CommandReceiver& receiver_;
  const int wake_fd_;
  std::unique_ptr<sdbus::IObject> object_;
  std::thread thread_;
  std::mutex mutex_;
  // Signals waiting for the loop's thread; mutex_ guards them together with stopping_ and lost_.
  std::deque<CommandSignal> queued_;
  bool stopping_ = false;
  bool lost_ = false;
};

// Calls the method on `connection`; *replier (when given) receives the
// unique name of the connection that answered.
Win32Error CallMethod(sdbus::IConnection& connection,
                      const CommandEndpoint& endpoint, std::wstring_view text,
                      int32_t len, uint32_t timeout_ms, std::string* detail,
                      std::string* replier) {
  try {
    std::unique_ptr<sdbus::IProxy> proxy =
        sdbus::createProxy(connection, endpoint.bus_name, endpoint.object_path);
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
    // kInfinite becomes UINT64_MAX, and any other value is at least 1 microsecond so that 0 ms
    // never becomes the default; 5 ms becomes 5000.
    sdbus::MethodReply reply = proxy->callMethod(call, timeout_usec);
    // The reply's sender is the answering connection's unique name, which the watch then follows.
    if (replier != nullptr) *replier = reply.getSender();
  } catch (const sdbus::Error& error) {
    if (detail != nullptr) *detail = error.what();
    // Errors from the call or its reply become Win32 errors by name, and detail keeps the
    // library's message.
    return Win32ErrorFromBusError(error.getName());
  }
  return kErrorSuccess;
}

// The watch keeps the name's owner up to date from the bus's
// NameOwnerChanged signals, which come in order with the object's signals,
// so that a signal is taken only from the process it claims to come from
// and a departure is never reported before what was sent ahead of it.
class SdbusCommandWatch final : public CommandWatch {
 public:
  SdbusCommandWatch(std::unique_ptr<sdbus::IConnection> connection,
                    CommandEndpoint endpoint)
      : connection_(std::move(connection)), endpoint_(std::move(endpoint)) {}

  ~SdbusCommandWatch() override {
    // The subscriptions go before their connection.
    owner_match_.reset();
    signal_match_.reset();
  }

  // Subscribes, then asks for the owner; throws sdbus::Error.
  void Open() {
    // The NameOwnerChanged match comes first, so no owner change between subscribing and
    // GetNameOwner is missed.
    owner_match_ = connection_->addMatch(
        "type='signal',sender='org.freedesktop.DBus',"
        "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
            endpoint_.bus_name + "'",
        [this](sdbus::Message& message) { OnOwnerChanged(message); });
    // Only the path and interface are matched here; OnSignal filters by sender, since the sender
    // changes with the owner.
    signal_match_ = connection_->addMatch(
        "type='signal',path='" + endpoint_.object_path + "',interface='" +
            endpoint_.interface_name + "'",
        [this](sdbus::Message& message) { OnSignal(message); });
    std::unique_ptr<sdbus::IProxy> daemon = sdbus::createProxy(
        *connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    try {
      daemon->callMethod("GetNameOwner")
          .onInterface("org.freedesktop.DBus")
          .withArguments(endpoint_.bus_name)
          .storeResultsTo(owner_);
    } catch (const sdbus::Error& error) {
      // Only a name with no owner is tolerated; any other failure makes Open, and so Watch, fail.
      if (Win32ErrorFromBusError(error.getName()) !=
          kErrorServiceDoesNotExist) {
        throw;
      }
      owner_.clear();  // nobody serves the name yet
    }
  }

  Win32Error Call(std::wstring_view text, int32_t len, uint32_t timeout_ms,
                  std::string* detail) override {
    std::string replier;
    const Win32Error error = CallMethod(*connection_, endpoint_, text, len,
                                        timeout_ms, detail, &replier);
    // After a successful call the answering process becomes the watched server, and signals
    // already held from anyone else are dropped.
    if (error == kErrorSuccess) Follow(replier);
    return error;
  }

  bool WatchOwner() override {
    if (!ProcessPending()) return false;
    if (owner_.empty()) return false;
    Follow(owner_);
    return true;
  }

  News Wait(uint32_t timeout_ms, CommandSignal* signal) override {
    // The deadline is fixed on entry, so a round of bus traffic that brings no matching signal
    // does not restart the time-out.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Held signals come out before a departure is reported, so a server's last signals are still
      // seen after it leaves.
      if (!signals_.empty()) {
        *signal = std::move(signals_.front().signal);
        signals_.pop_front();
        return News::kSignal;
      }
      if (gone_) return News::kServerGone;
      ProcessPending();
      // Processing may have queued a signal or noticed a departure; the top of the loop reports
      // either before any wait.
      if (!signals_.empty() || gone_) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // ceil rounds up, so 0.4 ms left still polls 1 ms instead of returning early.
      if (left.count() <= 0) return News::kNothing;
      sdbus::IConnection::PollData poll_data;
      try {
        poll_data = connection_->getEventLoopPollData();
      } catch (const sdbus::Error&) {
        gone_ = true;
        continue;
      }
      int wait_ms = PollTimeout(poll_data.timeout_usec);
      // The wait is capped by the time left, which also replaces a -1 from sd-bus; with 300 ms
      // left and a bus deadline 25 s away, it polls 300 ms.
      if (wait_ms < 0 || wait_ms > left.count()) {
        wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
      }
      pollfd fd = {poll_data.fd, poll_data.events, 0};
      // Any poll failure other than EINTR ends the watch as gone.
      if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR) gone_ = true;
    }
  }

 private:
  // Handles what has arrived; false (and gone) when the connection broke.
  bool ProcessPending() {
    try {
      while (connection_->processPendingRequest()) {
      }
    } catch (const sdbus::Error&) {
      gone_ = true;
      return false;
    }
    return true;
  }

  // The server may become known only after it has left: departed_ holds owners seen leaving while
  // no server was set, so such a server counts as gone at once.
  void Follow(const std::string& server) {
    server_ = server;
    if (departed_.contains(server_)) gone_ = true;
    // Of the signals taken before the server was known, only its own stay.
    std::erase_if(signals_, [&](const Received& taken) {
      return taken.sender != server;
    });
  }

  // The process whose signals are taken: the watched one, else the owner.
  const std::string& Source() const {
    // Before any Call or WatchOwner, signals are taken from whoever owns the name.
    return server_.empty() ? owner_ : server_;
  }

  void OnOwnerChanged(sdbus::Message& message) {
    std::string name, old_owner, new_owner;
    try {
      message >> name >> old_owner >> new_owner;
    } catch (const sdbus::Error&) {
      return;
    }
    if (name != endpoint_.bus_name) return;
    if (!old_owner.empty()) {
      // Only the watched server's departure ends the watch; a new owner afterwards is recorded but
      // does not undo it.
      if (old_owner == server_) gone_ = true;
      // A call in progress may yet name it as the server.
      if (server_.empty()) departed_.insert(old_owner);
    }
    owner_ = new_owner;
  }

  void OnSignal(sdbus::Message& message) {
    // Signals from anyone but the current source, or any while there is no source, are dropped;
    // ReadSignal drops a malformed one.
    if (message.getSender() != Source() || Source().empty()) return;
    // The sender is recorded so that Follow can keep only the server's own signals.
    Received taken{.sender = Source(), .signal = {}};
    if (ReadSignal(message, &taken.signal)) {
      signals_.push_back(std::move(taken));
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  const CommandEndpoint endpoint_;
  sdbus::Slot owner_match_;
  sdbus::Slot signal_match_;
  std::string owner_;   // the name's owner as last heard; empty: none
  std::string server_;  // the watched process; empty: none yet
  std::set<std::string> departed_;
  struct Received {
    std::string sender;
    CommandSignal signal;
  };
  std::deque<Received> signals_;
  // Once set, it is never cleared: every later Wait reports kServerGone after the held signals.
  bool gone_ = false;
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
    // The eventfd lets Announce and the destructor wake the service's poll; failing to make one is
    // reported as out of memory.
    int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return kErrorNotEnoughMemory;
    // A reference kept before the connection moves into the service, for requestName below.
    sdbus::IConnection& bus = *connection;
    auto served = std::make_unique<SdbusCommandService>(
        std::move(connection), endpoint.bus_name, endpoint.interface_name,
        receiver, wake_fd);
    try {
      // The object is in place before the name is taken, so that a call
      // queued for the name (the one that started the service) finds it.
      served->Publish(endpoint);
      bus.requestName(endpoint.bus_name);
    } catch (const sdbus::Error& error) {
      // An unmapped bus error becomes kErrorRpcServerUnavailable; on failure served is destroyed,
      // which closes wake_fd.
      Win32Error code = Win32ErrorFromBusError(error.getName());
      return code == kErrorGenFailure ? kErrorRpcServerUnavailable : code;
    }
    // The thread starts only after the object and the name are in place, so a failed Serve never
    // runs Loop.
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
    return CallMethod(*connection, endpoint, text, len, timeout_ms, detail,
                      nullptr);
  }

  Win32Error Watch(const CommandEndpoint& endpoint,
                   std::unique_ptr<CommandWatch>* watch) override {
    try {
      // The watch owns its connection, which only its caller's Wait and Call drive.
      auto opened = std::make_unique<SdbusCommandWatch>(
          sdbus::createSystemBusConnection(), endpoint);
      opened->Open();
      *watch = std::move(opened);
    } catch (const sdbus::Error& error) {
      const Win32Error code = Win32ErrorFromBusError(error.getName());
      return code == kErrorGenFailure ? kErrorRpcServerUnavailable : code;
    }
    return kErrorSuccess;
  }
};

}  // namespace

// Each group accepts both name forms of NameIs. A name in no group gives kErrorGenFailure, which
// Serve and Watch turn into kErrorRpcServerUnavailable but Call passes through.
Win32Error Win32ErrorFromBusError(std::string_view name) {
  if (NameIs(name, "ServiceUnknown") || NameIs(name, "NameHasNoOwner") ||
      NameIs(name, "UnknownObject") || NameIs(name, "UnknownInterface") ||
      NameIs(name, "UnknownMethod")) {
    return kErrorServiceDoesNotExist;
  }
  // Any Spawn.* error (the bus could not start the service) and a disconnect both count as the
  // service not running.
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
