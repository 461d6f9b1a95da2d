// The event loop of a program's main thread: the place where window
// messages, device and session notifications and timers are handled one at
// a time, in the order they come.
//
// Other threads hand work to the loop with Post; everything else (watches,
// timers, Run, Quit from a handler) belongs to the loop's own thread. The
// interface is small on purpose, so that a GUI toolkit's loop can stand in
// for the host's one and drive the same handlers.
#ifndef KORVEX_PLATFORM_EVENT_LOOP_H_
#define KORVEX_PLATFORM_EVENT_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32_error.h"

namespace korvex {

class EventLoop {
 public:
  using Handler = std::function<void()>;
  using WatchId = uint64_t;
  using TimerId = uint64_t;

  virtual ~EventLoop() = default;

  // Runs handlers until Quit; returns the code given to Quit.
  virtual int Run() = 0;
  // Makes Run return `code` once the handler that calls it has finished.
  // Safe from any thread.
  virtual void Quit(int code) = 0;

  // Queues `handler` to run on the loop's thread; handlers run in the order
  // they were posted. Safe from any thread, not from a signal handler (it
  // allocates). False when the host refused the wake-up.
  virtual bool Post(Handler handler) = 0;

  // Runs `handler` on the loop's thread whenever the host descriptor
  // `descriptor` can be read (level-triggered: the handler must read or the
  // handler runs again). Only platform code has descriptors to give.
  virtual Win32Error WatchDescriptor(int descriptor, Handler handler,
                                     WatchId* id) = 0;
  // Stops a watch; after it returns the handler does not run again. An
  // unknown id is ignored.
  virtual void Unwatch(WatchId id) = 0;

  // Runs `handler` once after `delay_ms`, or every `delay_ms` when
  // `repeat` is set (SetTimer). The id stays valid until KillTimer or,
  // for a one-shot timer, until it has fired.
  virtual TimerId SetTimer(uint32_t delay_ms, bool repeat, Handler handler) = 0;
  // Stops a timer; an unknown or finished id is ignored.
  virtual void KillTimer(TimerId id) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_EVENT_LOOP_H_
