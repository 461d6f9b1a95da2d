// Window messages on Linux through X11: a registered message is the atom
// of its name, a top-level window is found by its title (_NET_WM_NAME or
// WM_NAME), and a post is a ClientMessage of format 32 with the wParam in
// its first long and the lParam in its second. Each call opens its own
// connection to the display named by DISPLAY, so any thread may call; with
// DISPLAY unset or empty, or a display that cannot be reached, no window
// is found. Through xcb: every X11 failure is a return value and nothing
// process-wide (such as Xlib's error handlers) is touched, so the calls are
// safe inside another program too.
#ifndef KORVEX_PLATFORM_POSIX_X11_WINDOW_MESSAGES_H_
#define KORVEX_PLATFORM_POSIX_X11_WINDOW_MESSAGES_H_

#include <memory>

#include "platform/window_messages.h"

namespace korvex::posix {

std::unique_ptr<WindowMessages> NewX11WindowMessages();

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_X11_WINDOW_MESSAGES_H_
