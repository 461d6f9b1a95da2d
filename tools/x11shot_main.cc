// x11shot: a picture of one top-level window as a PNG file, for the
// demo and for tests that check what a dialog looks like.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/x11_window_shot.h"
#include "platform/qt/png_file.h"

namespace {

// Printed to stdout for --help and to stderr when there are not two positional arguments; other
// argument errors print a one-line message.
constexpr char kUsage[] =
    "Usage: x11shot [options] TITLE FILE.png\n"
    "\n"
    "Waits until a viewable top-level window titled TITLE is on the display\n"
    "named by DISPLAY, reads its rectangle from the screen (what covers it\n"
    "included) and writes it to FILE.png. Prints the window's geometry:\n"
    "  window 0x400006 320x146+0+0\n"
    "\n"
    "Options:\n"
    "  --role ROLE      the window's WM_WINDOW_ROLE must be ROLE as well\n"
    "  --timeout SEC    how long to wait for the window (default 10)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when the picture was written, 1 when the window did not\n"
    "appear in time or cannot be read or the file cannot be written, 2 for\n"
    "bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string role;
  long timeout_seconds = 10;
  std::string title;
  std::string file;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // "-h" also shows help; any other single-dash word counts as a positional argument.
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option whose value would lie past the end falls through and is refused below as an
    // unexpected "--" argument.
    if ((argument == "--role" || argument == "--timeout") && i + 1 < argc) {
      const char* value = argv[++i];
      if (argument == "--role") {
        role = value;
        continue;
      }
      char* end = nullptr;
      timeout_seconds = std::strtol(value, &end, 10);
      // Whole seconds from 0 to 3600 are accepted, 0 included; the limit keeps the millisecond
      // count handed to ShootWindow, at most 3600000, within int.
      if (end == value || *end != '\0' || timeout_seconds < 0 ||
          timeout_seconds > 3600) {
        std::fprintf(stderr, "x11shot: bad time-out %s\n(see --help)\n", value);
        return 2;
      }
      continue;
    }
    // A third positional argument is refused at once instead of after the loop.
    if (argument.substr(0, 2) == "--" || positional == 2) {
      std::fprintf(stderr, "x11shot: unexpected argument %s\n(see --help)\n",
                   argv[i]);
      return 2;
    }
    (positional++ == 0 ? title : file) = argument;
  }
  // Reached with zero or one positional argument.
  if (positional != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  korvex::posix::WindowShot shot;
  std::string error;
  // On failure the message printed is the error text ShootWindow set.
  if (!korvex::posix::ShootWindow(title, role,
                                  static_cast<int>(timeout_seconds * 1000),
                                  &shot, &error)) {
    std::fprintf(stderr, "x11shot: %s\n", error.c_str());
    return 1;
  }
  // The file is written only after a successful shot, and the geometry line is printed only after
  // the file is written, so that line appears only on success.
  if (!korvex::qt::WritePng(file, shot.width, shot.height, shot.pixels)) {
    std::fprintf(stderr, "x11shot: cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("window 0x%x %dx%d+%d+%d\n", shot.window, shot.width, shot.height,
              shot.x, shot.y);
  return 0;
}
