// Runs a piece of user interface on the GUI thread of this process's Qt
// application and waits for it. A program that is a Qt application already
// (it created its QApplication and runs its loop) lends its GUI thread;
// otherwise a QApplication is made for the task's life and deleted after
// it, so that the next call works the same way. Tasks from several threads
// run one after the other.
//
// Ask DisplayOpens() (display_check.h) before a temporary application is
// made on the X11 platform: Qt ends the process when the display does not
// open.
#ifndef KORVEX_PLATFORM_QT_GUI_THREAD_H_
#define KORVEX_PLATFORM_QT_GUI_THREAD_H_

#include <functional>
#include <string>

namespace korvex::qt {

// How a temporary application is made.
struct TemporaryApplication {
  // Its argv[0]: the program name that windows show as their class.
  std::string name = "korvex";
  // The Qt platform plugin ("xcb"); empty: Qt's own choice.
  std::string platform = "xcb";
};

enum class GuiRun {
  kRan,
  // The process has a Qt application object without widgets
  // (QCoreApplication or QGuiApplication): no widget can be made.
  kNoWidgets,
};

// Runs `task` on the GUI thread and returns after it ran. From a thread
// other than the host's GUI thread the call waits until the GUI thread's
// loop has run the task. A temporary application leaves the process's C
// locale and Xlib error handlers as they were.
GuiRun RunOnGuiThread(const std::function<void()>& task,
                      const TemporaryApplication& temporary = {});

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_GUI_THREAD_H_
