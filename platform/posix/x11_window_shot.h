// A picture of a top-level window as the screen shows it, for tools and
// tests that check what a dialog looks like: the window is found by its
// title (and, when given, its WM_WINDOW_ROLE) among the viewable top-level
// windows of the display named by DISPLAY, and its rectangle is read from
// the root window, so that whatever covers it is in the picture too.
#ifndef KORVEX_PLATFORM_POSIX_X11_WINDOW_SHOT_H_
#define KORVEX_PLATFORM_POSIX_X11_WINDOW_SHOT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::posix {

struct WindowShot {
  uint32_t window = 0;
  // The window's rectangle on the root window.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Row by row, 0x00RRGGBB each.
  std::vector<uint32_t> pixels;
};

// Waits at most timeout_ms for a viewable top-level window whose
// _NET_WM_NAME or WM_NAME is `title` (UTF-8) and, when `role` is not
// empty, whose WM_WINDOW_ROLE is `role`, then takes its picture. False
// with the reason in *error when there is no display, the window did not
// appear in time, or the picture could not be read.
bool ShootWindow(const std::string& title, const std::string& role,
                 int timeout_ms, WindowShot* shot, std::string* error);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_X11_WINDOW_SHOT_H_
