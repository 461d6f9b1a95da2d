// The text of one log entry: a printf-style format with typed arguments.
#ifndef KORVEX_PANELIO_LOG_FORMAT_H_
#define KORVEX_PANELIO_LOG_FORMAT_H_

#include <span>
#include <string>
#include <string_view>

#include "shared/driver_interface.h"

namespace korvex {

// Expands %s (wide text), %S (narrow text), %d, %i, %u, %x, %X, %o, %c, %f,
// %e, %g and %% with optional flags (-+ #0), width and precision. Length
// modifiers (h, l, ll, L, I32, I64, w, z, j, t) are accepted and ignored:
// the arguments carry their own type, so %hs and %ls print text alike.
// Narrow text is read as Windows-1252, the system's 8-bit text.
//
// Never reads what was not passed: a placeholder without an argument, or
// one this format does not know, is copied as it stands; an argument of
// another kind than its placeholder asks for is written in its own form
// (text as text, a number as a number); a null text is "(null)". Integers
// of 32 bits or fewer print through %u and %x as 32-bit values.
std::wstring FormatLogText(std::wstring_view format,
                           std::span<const KvxLogArg> args);

}  // namespace korvex

#endif  // KORVEX_PANELIO_LOG_FORMAT_H_
