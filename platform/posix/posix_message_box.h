// Message boxes on Linux without a display: a line on standard error,
// "caption: text" (the text alone when there is no caption), that takes
// its default button. With a display the programs show Qt dialogs
// (platform/qt), which fall back to this form.
#ifndef KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_

#include <cstdio>
#include <memory>

#include "platform/message_box.h"

namespace korvex::posix {

// Writes each message to `stream` and answers with the default button.
std::unique_ptr<MessageBox> NewTextMessageBox(std::FILE* stream = stderr);

// The text form on standard error.
std::unique_ptr<MessageBox> NewMessageBox();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_POSIX_MESSAGE_BOX_H_
