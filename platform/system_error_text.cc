/*
 * Maps a Win32 error code to a fixed English sentence by a linear search of a built-in table. A
 * code the table lacks gets a sentence that names the code in decimal.
 */
#include "platform/system_error_text.h"

#include <string_view>

namespace korvex {
namespace {

// One table row. The text views a wide string literal, so the row owns no storage and the table
// can be constexpr.
struct ErrorText {
  Win32Error code;
  std::wstring_view text;
};

// The rows are in rising code order, but the lookup scans them all and does not rely on that
// order. If a code appeared twice, its first row would win.
constexpr ErrorText kErrorTexts[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough storage is available to process this command."},
    {13, L"The data is invalid."},
    {21, L"The device is not ready."},
    {31, L"A device attached to the system is not functioning."},
    {32,
     L"The process cannot access the file because it is being used by "
     L"another process."},
    {50, L"The request is not supported."},
    {55, L"The specified network resource or device is no longer available."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {112, L"There is not enough space on the disk."},
    {122, L"The data area passed to a system call is too small."},
    {123,
     L"The filename, directory name, or volume label syntax is incorrect."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {183, L"Cannot create a file when that file already exists."},
    {193, L"The file is not a valid application."},
    {206, L"The filename or extension is too long."},
    {258, L"The wait operation timed out."},
    {995,
     L"The I/O operation has been aborted because of either a thread exit "
     L"or an application request."},
    {997, L"Overlapped I/O operation is in progress."},
    {1060, L"The specified service does not exist as an installed service."},
    {1062, L"The service has not been started."},
    {1155,
     L"No application is associated with the specified file for this "
     L"operation."},
    {1167, L"The device is not connected."},
    {1400, L"Invalid window handle."},
    {1450,
     L"Insufficient system resources exist to complete the requested "
     L"service."},
    {1460, L"This operation returned because the timeout period expired."},
    {1722, L"The RPC server is unavailable."},
};

}  // namespace

// Returns on the first row whose code matches. For example, 87 gives the "parameter is incorrect"
// sentence, while 42, which has no row, gives "Unknown error 42.".
std::wstring SystemErrorText(Win32Error error) {
  for (const ErrorText& entry : kErrorTexts) {
    // Copies the view into a new wstring, so the caller owns the result.
    if (entry.code == error) return std::wstring(entry.text);
  }
  // std::to_wstring writes the code in decimal, never in hex.
  return L"Unknown error " + std::to_wstring(error) + L".";
}

}  // namespace korvex
