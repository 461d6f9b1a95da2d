// The Win32 error codes that the system's logic tests for. The platform
// layer reports every failure as one of these, whatever the host said.
#ifndef KORVEX_PLATFORM_WIN32_ERROR_H_
#define KORVEX_PLATFORM_WIN32_ERROR_H_

#include <cstdint>

namespace korvex {

using Win32Error = uint32_t;

// These are the host's Win32 numbers. Changing a value would make a code the logic tests for mean
// something else. kErrorSuccess is the zero result of a call that worked.
inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorInvalidFunction = 1;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorTooManyOpenFiles = 4;
// Trash::KeepCopy returns this for a link or a folder, and when another file now has the name it
// was given.
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorInvalidData = 13;
inline constexpr Win32Error kErrorNotReady = 21;
inline constexpr Win32Error kErrorCrc = 23;
inline constexpr Win32Error kErrorWriteFault = 29;
inline constexpr Win32Error kErrorReadFault = 30;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorLockViolation = 33;
inline constexpr Win32Error kErrorHandleEof = 38;
inline constexpr Win32Error kErrorHandleDiskFull = 39;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorBadNetPath = 53;
inline constexpr Win32Error kErrorNetworkBusy = 54;
inline constexpr Win32Error kErrorDevNotExist = 55;
inline constexpr Win32Error kErrorUnexpectedNetworkError = 59;
inline constexpr Win32Error kErrorBadNetName = 67;
inline constexpr Win32Error kErrorFileExists = 80;
inline constexpr Win32Error kErrorCannotMake = 82;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorBrokenPipe = 109;
inline constexpr Win32Error kErrorOpenFailed = 110;
inline constexpr Win32Error kErrorBufferOverflow = 111;
inline constexpr Win32Error kErrorDiskFull = 112;
inline constexpr Win32Error kErrorCallNotImplemented = 120;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorModNotFound = 126;
inline constexpr Win32Error kErrorProcNotFound = 127;
inline constexpr Win32Error kErrorDirNotEmpty = 145;
inline constexpr Win32Error kErrorBusy = 170;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorFilenameExcedRange = 206;
inline constexpr Win32Error kErrorBadPipe = 230;
inline constexpr Win32Error kErrorPipeBusy = 231;
inline constexpr Win32Error kErrorNoData = 232;
inline constexpr Win32Error kErrorPipeNotConnected = 233;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorDirectory = 267;
inline constexpr Win32Error kErrorNotAReparsePoint = 4390;
inline constexpr Win32Error kErrorCantResolveFilename = 1921;
// The constants are not sorted by value, as this one shows. Before adding a code, search the whole
// list for its number, because two names with one value compare equal.
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorRequestAborted = 1235;
inline constexpr Win32Error kErrorTimeout = 1460;
inline constexpr Win32Error kErrorIoDevice = 1117;
inline constexpr Win32Error kErrorCancelled = 1223;
inline constexpr Win32Error kErrorOperationAborted = 995;
inline constexpr Win32Error kErrorIoIncomplete = 996;
inline constexpr Win32Error kErrorIoPending = 997;
inline constexpr Win32Error kErrorFileCorrupt = 1392;
inline constexpr Win32Error kErrorDeviceNotConnected = 1167;
inline constexpr Win32Error kErrorNotFound = 1168;
inline constexpr Win32Error kErrorServiceNotActive = 1062;
// This has the same value, 258, as kWaitTimeout in platform/wait.h, so a wait result of time-out
// also equals this code.
inline constexpr Win32Error kErrorWaitTimeout = 258;

// The two codes of a path that is not there: the file itself, or a folder
// on its way.
inline constexpr bool IsNotFound(Win32Error error) {
  // Example: IsNotFound(kErrorPathNotFound) is true, and IsNotFound(kErrorAccessDenied) is false.
  // A file that exists but cannot be opened is not "not found".
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

}  // namespace korvex

#endif  // KORVEX_PLATFORM_WIN32_ERROR_H_
