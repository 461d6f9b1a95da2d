// The event loop on Linux: epoll over the watched descriptors and an
// eventfd that wakes the loop for posted handlers and Quit; timers are kept
// in order of their due time and bound the epoll wait.
#ifndef KORVEX_PLATFORM_POSIX_EPOLL_EVENT_LOOP_H_
#define KORVEX_PLATFORM_POSIX_EPOLL_EVENT_LOOP_H_

#include <memory>

#include "platform/event_loop.h"

namespace korvex::posix {

// Null when the host gives no epoll or eventfd descriptor.
std::unique_ptr<EventLoop> NewEpollEventLoop();

// Turns SIGTERM, SIGINT and SIGHUP into a call of `handler` on the loop's
// thread, instead of ending the process at once. The signals are blocked
// in the calling thread, which every thread started later inherits: call it
// before starting threads. False when the host refused.
bool WatchStopSignals(EventLoop& loop, EventLoop::Handler handler);

// Blocks those signals in the calling thread only, for a program that
// must start threads (a toolkit's) before its loop exists: the threads
// inherit the mask, and WatchStopSignals later takes the signals.
bool BlockStopSignals();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_EPOLL_EVENT_LOOP_H_
