// The host's text for a Win32 error code (FormatMessage from the system),
// as a program shows it to the user after a failed call.
#ifndef KORVEX_PLATFORM_SYSTEM_ERROR_TEXT_H_
#define KORVEX_PLATFORM_SYSTEM_ERROR_TEXT_H_

#include <string>

#include "platform/win32_error.h"

namespace korvex {

// One sentence without a line end; codes the table does not know give
// "Unknown error <code>."
std::wstring SystemErrorText(Win32Error error);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SYSTEM_ERROR_TEXT_H_
