// The event loop of a Qt application's GUI thread behind the platform's
// EventLoop interface: descriptor watches are socket notifiers, timers are
// QTimers and posted handlers are queued calls. The handlers of a program
// then run on the same thread as its widgets, one at a time, and a window
// keeps painting between them.
#ifndef KORVEX_PLATFORM_QT_QT_EVENT_LOOP_H_
#define KORVEX_PLATFORM_QT_QT_EVENT_LOOP_H_

#include <memory>

#include "platform/event_loop.h"

namespace korvex::qt {

// Drives the QApplication (or QCoreApplication) of the calling thread,
// which must exist and be the application's thread, and must outlive the
// loop. Closing the last window does not end Run; only Quit does.
std::unique_ptr<EventLoop> NewQtEventLoop();

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_QT_EVENT_LOOP_H_
