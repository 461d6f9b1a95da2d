// The tips dialog as a Qt dialog: 320 x 146 pixels (213 x 90 dialog units
// of "MS Sans Serif" 8, whose stand-in fontconfig picks), modal, OK the
// default button. It takes the front and the input focus when it opens, so
// that Enter reaches it without a window manager. Enter is OK; Escape,
// Cancel and closing the window are Cancel.
//
// It runs on the host's Qt GUI thread, or in a Qt application of its own
// for its life (platform/qt/gui_thread.h). The caller checks first that
// the display opens (platform/qt/display_check.h).
#ifndef KORVEX_PROTECTION_HELPER_QT_TIPS_DIALOG_H_
#define KORVEX_PROTECTION_HELPER_QT_TIPS_DIALOG_H_

#include <memory>

#include "protection_helper/tips_dialog.h"

namespace korvex::revira {

// The window role, for tools that look for the dialog.
inline constexpr char kTipsWindowRole[] = "revira-tips";

// `fallback` answers when the host's Qt application has no widgets; not
// owned.
std::unique_ptr<TipsDialog> NewQtTipsDialog(TipsDialog* fallback);

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_QT_TIPS_DIALOG_H_
