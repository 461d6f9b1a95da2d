// The two requests of the protection helper to the Pelleron backup
// program: the registered message "PX API Message" posted to its window
// "PX API Window", with the request in wParam and the caller's 16-bit value
// in lParam.
#ifndef KORVEX_PROTECTION_HELPER_PELLERON_REQUESTS_H_
#define KORVEX_PROTECTION_HELPER_PELLERON_REQUESTS_H_

#include <cstdint>
#include <cstdio>

#include "platform/window_messages.h"
#include "protection_helper/tips_dialog.h"

namespace korvex::revira {

inline constexpr uint64_t kBackupSystemRequest = 2;
inline constexpr uint64_t kRestoreAfterTipsRequest = 3;

// 0 when the message was posted; 1 when the message name could not be
// registered, no window has the title, or the send failed (a window that
// went away after it was found included).
int PostToPelleron(WindowMessages* windows, uint64_t request, uint16_t value);

// Asks the tips dialog; after OK posts the restore request. 1 only when OK
// was chosen and the message was posted; OK that met no window also writes
// one line to `errors`.
int AskTipsThenPost(TipsDialog* dialog, WindowMessages* windows, uint16_t value,
                    std::FILE* errors);

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_PELLERON_REQUESTS_H_
