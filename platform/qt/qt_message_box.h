// Message boxes as Qt dialogs: on top, application-modal, with the icon,
// buttons and default button that the type asks for. Called on the GUI
// thread, the box runs its own loop; called from any other thread, it is
// opened on the GUI thread without a nested loop and the caller waits for
// its answer, so several boxes from several threads can be answered in any
// order.
#ifndef KORVEX_PLATFORM_QT_QT_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_QT_QT_MESSAGE_BOX_H_

#include <memory>

#include "platform/message_box.h"

namespace korvex::qt {

// Needs the process's QApplication, made on the thread that runs its loop,
// for as long as boxes are shown. Without one (or with an application that
// has no widgets) a message goes to `no_widgets`, which is kept.
std::unique_ptr<MessageBox> NewQtMessageBox(
    std::unique_ptr<MessageBox> no_widgets);

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_QT_MESSAGE_BOX_H_
