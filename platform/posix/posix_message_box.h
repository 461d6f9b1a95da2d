// Message boxes on Linux. Without a display a message box is a line on
// standard error, "caption: text" (the text alone when there is no
// caption), and takes its default button; so do the programs' messages
// in a session that has a display until the desktop's dialogs come in.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_

#include <cstdio>
#include <memory>

#include "platform/message_box.h"

namespace korvex::posix {

// Writes each message to `stream` and answers with the default button.
std::unique_ptr<MessageBox> NewTextMessageBox(std::FILE* stream = stderr);

// The message box for this session: a dialog when there is a display
// (DISPLAY set), else the text form on standard error.
std::unique_ptr<MessageBox> NewMessageBox();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_
