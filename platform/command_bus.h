// The message-bus command interface of a service: one object with one
// method, command(s bstr, i len), that clients call and the service serves,
// and the signals by which the object tells its clients how the work they
// asked for goes.
//
// The backend uses the system bus; DBUS_SYSTEM_BUS_ADDRESS names another
// bus (tests and the demo run a private one). A call to a name that nobody
// owns makes the bus start the service from its activation file first.
// Texts cross the bus as UTF-8.
#ifndef KORVEX_PLATFORM_COMMAND_BUS_H_
#define KORVEX_PLATFORM_COMMAND_BUS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

// Win32 codes that only the bus reports.
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorRpcServerUnavailable = 1722;

// Where the method lives on the bus.
struct CommandEndpoint {
  std::string bus_name;        // "com.example.Service"
  std::string object_path;     // "/com/example/Object"
  std::string interface_name;  // "com.example.IObject"
  // The signals the object sends, as introspection lists them.
  std::vector<std::string> signal_names{};
};

// A signal of the object's interface: its member name, numbers and a text
// (D-Bus signature "ats"). What the numbers mean is the service's
// business.
struct CommandSignal {
  std::string member;
  std::vector<uint64_t> numbers{};
  std::wstring text{};

  bool operator==(const CommandSignal&) const = default;
};

// The method's name and the names of its two arguments, as introspection
// shows them.
inline constexpr std::string_view kCommandMethodName = "command";
inline constexpr std::string_view kCommandTextArgument = "bstr";
inline constexpr std::string_view kCommandLengthArgument = "len";

// What the serving side does with the calls.
class CommandReceiver {
 public:
  virtual ~CommandReceiver() = default;

  // One call of the method. Runs on the bus's thread; the caller gets its
  // reply (success, no data) when this returns.
  virtual void OnCommand(std::wstring_view text, int32_t len) = 0;
  // The connection to the bus broke (the bus went away): no call will come
  // any more.
  virtual void OnBusLost() = 0;
};

// A served object and the name it is served under. Destroying it stops
// serving (a call in progress finishes first), sends the signals still
// queued and gives the name back.
class CommandService {
 public:
  virtual ~CommandService() = default;

  // Queues a signal from the object and returns at once: the bus's thread
  // sends the signals in the order they were queued. Any thread. False
  // when it cannot be sent; the base sends nothing.
  virtual bool Announce(const CommandSignal& /*signal*/) { return false; }
};

// A client's view of a served object from the moment it is opened: the
// signals of the object's interface and whether the process serving it is
// still there. One thread uses it.
class CommandWatch {
 public:
  virtual ~CommandWatch() = default;

  // Calls the method as CommandBus::Call does, on the watch's connection,
  // and from then on watches the process that answered.
  virtual Win32Error Call(std::wstring_view text, int32_t len,
                          uint32_t timeout_ms, std::string* detail) = 0;
  // Watches the process that owns the name now, without a call; false when
  // nobody owns it.
  virtual bool WatchOwner() = 0;

  enum class News {
    kNothing,     // the time ran out
    kSignal,      // *signal holds the next signal
    kServerGone,  // the watched process left the bus, or the bus went away
  };
  // Waits at most timeout_ms for news. Signals come from the watched
  // process (before one is watched, from the name's owner), each once, in
  // the order sent; those sent before the process left come before the
  // news that it has gone.
  virtual News Wait(uint32_t timeout_ms, CommandSignal* signal) = 0;
};

class CommandBus {
 public:
  virtual ~CommandBus() = default;

  // Publishes the object with the method, then takes the bus name, then
  // serves calls on a thread of its own until *service is destroyed.
  //   183   another connection owns the name (the service runs already)
  //   5     the bus's policy does not let this process own the name
  //   1722  no bus to connect to
  virtual Win32Error Serve(const CommandEndpoint& endpoint,
                           CommandReceiver& receiver,
                           std::unique_ptr<CommandService>* service) = 0;

  // Calls the method as a client and waits at most timeout_ms for the
  // reply (which includes starting the service when it does not run).
  //   1060  nothing owns the name and no activation file names it
  //   1062  the bus could not start the service, or it ended before its
  //         reply
  //   5     the bus's policy does not let this process call it
  //   1460  no reply in time
  //   1722  no bus to connect to
  //   87    the text cannot be sent (not representable as UTF-8)
  // *detail (when given) receives the bus's own error text.
  virtual Win32Error Call(const CommandEndpoint& endpoint,
                          std::wstring_view text, int32_t len,
                          uint32_t timeout_ms, std::string* detail) = 0;

  // Opens a watch on the object: what it signals and who serves it, from
  // now on.
  //   1722  no bus to connect to
  //   50    this bus cannot watch (the base)
  virtual Win32Error Watch(const CommandEndpoint& /*endpoint*/,
                           std::unique_ptr<CommandWatch>* /*watch*/) {
    return kErrorNotSupported;
  }
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_COMMAND_BUS_H_
