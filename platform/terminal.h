// Whether a program's output goes to a person at a terminal, and how wide
// that terminal is, so that a tool can draw a live progress line there and
// write plain lines to files and pipes.
#ifndef KORVEX_PLATFORM_TERMINAL_H_
#define KORVEX_PLATFORM_TERMINAL_H_

namespace korvex {

// True when standard output is a terminal.
bool StandardOutputIsTerminal();

// The width of the terminal on standard output in columns; 80 when it
// cannot be told.
int StandardOutputColumns();

}  // namespace korvex

#endif  // KORVEX_PLATFORM_TERMINAL_H_
