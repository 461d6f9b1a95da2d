// The tips dialog as a message box: without a display it is the line
// "caption: text" on standard error and takes its default button, OK.
#ifndef KORVEX_PROTECTION_HELPER_MESSAGE_BOX_TIPS_DIALOG_H_
#define KORVEX_PROTECTION_HELPER_MESSAGE_BOX_TIPS_DIALOG_H_

#include <memory>

#include "platform/message_box.h"
#include "protection_helper/tips_dialog.h"

namespace korvex::revira {

// `box` is not owned and must outlive the dialog.
std::unique_ptr<TipsDialog> NewMessageBoxTipsDialog(MessageBox* box);

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_MESSAGE_BOX_TIPS_DIALOG_H_
