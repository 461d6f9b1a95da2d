// What the service host needs of the job controller: start it, hand it
// command texts, wait on its stop event, stop it. The host stays free of
// backup logic, and its tests drive it with a stand-in.
#ifndef KORVEX_BACKUP_SERVICE_COMMAND_SINK_H_
#define KORVEX_BACKUP_SERVICE_COMMAND_SINK_H_

#include <string_view>

#include "platform/command_bus.h"
#include "platform/event.h"
#include "platform/win32_error.h"

namespace korvex {

class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // Creates the controller's requests and starts its worker threads.
  // Called once. On failure the controller has set its stop event and
  // released everything it had made; Stop is then not called.
  virtual Win32Error Start() = 0;

  // Called once after a successful Start, when the stop event has ended
  // the host's run loop: cancels the work in progress, waits for the
  // worker threads to end and releases them.
  virtual void Stop() = 0;

  // The command dispatcher: raises the request that the text asks for and
  // returns; the work is done on the controller's threads. Safe to call
  // from any number of threads at once, between Start and Stop.
  virtual void Dispatch(std::wstring_view command) = 0;

  // Where the controller announces the starts and ends of backup runs to
  // the clients that follow them (run_report.h): the served object, set
  // before Start and cleared after Stop; null announces nothing. The
  // default ignores it.
  virtual void SetAnnouncer(CommandService* /*announcer*/) {}

  // The manual-reset event that ends the host's run loop. It lives as long
  // as the controller, so a stop control may set it at any time, before
  // Start and after Stop included.
  virtual Event& StopEvent() = 0;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_COMMAND_SINK_H_
