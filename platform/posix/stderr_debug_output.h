// Debug output on Linux: lines on standard error, written only when the
// environment variable KORVEX_DEBUG is set to a non-empty value.
#ifndef KORVEX_PLATFORM_POSIX_STDERR_DEBUG_OUTPUT_H_
#define KORVEX_PLATFORM_POSIX_STDERR_DEBUG_OUTPUT_H_

#include <cstdio>
#include <memory>

#include "platform/debug_output.h"

namespace korvex::posix {

// Reads KORVEX_DEBUG once, now.
std::unique_ptr<DebugOutput> NewDebugOutput();

// Writes every line to `stream`, whatever the environment says.
std::unique_ptr<DebugOutput> NewStreamDebugOutput(std::FILE* stream);

}  // namespace korvex::posix

#endif  // KORVEX_PLATFORM_POSIX_STDERR_DEBUG_OUTPUT_H_
