/*
 * Reports whether standard output is a terminal, and its width in columns, falling back to 80 when
 * unknown.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace korvex {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int StandardOutputColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

}  // namespace korvex
