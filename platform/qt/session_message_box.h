// The message box of a short-lived program's session: the Qt form
// (qt_message_box.h) when the display named by DISPLAY opens, else the
// text form. Such programs mostly show no box at all, so nothing of Qt or
// X is touched until a box is shown.
#ifndef KORVEX_PLATFORM_QT_SESSION_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_QT_SESSION_MESSAGE_BOX_H_

#include <memory>
#include <string>

#include "platform/message_box.h"

namespace korvex::qt {

// The first Show chooses the form for the box's whole life. A process that
// already has a Qt application gets the Qt form at once. Otherwise, when
// the display opens, that Show makes a QApplication on the xcb platform
// with `program_name` as its argv[0] (the window class, and the title of a
// box without a caption) and keeps it as long as the returned box; the
// process's C locale stays as it was. Without a display every message goes
// to `text_form`.
//
// Threads: Show must be called on one thread only, the one that is to be
// the process's GUI thread (main()'s): the application is made on the
// thread of the first call and each box runs its own loop there. A call
// from any other thread would wait for a loop that nobody runs.
std::unique_ptr<MessageBox> NewSessionMessageBox(
    std::string program_name, std::unique_ptr<MessageBox> text_form);

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_SESSION_MESSAGE_BOX_H_
