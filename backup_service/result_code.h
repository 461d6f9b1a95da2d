// The result of one backup step, 0 for success, and the text that the
// backup's result log writes for it.
#ifndef KORVEX_BACKUP_SERVICE_RESULT_CODE_H_
#define KORVEX_BACKUP_SERVICE_RESULT_CODE_H_

#include <cstdint>
#include <string>

namespace korvex {

// A 32-bit value: besides the named results, any other value may travel
// (the log writes it as an internal error with its number).
enum class ResultCode : uint32_t {
  kSuccess = 0,
  kCanceled = 1,
  kCopyFailed = 2,
  kSourceInvalid = 0x1001,
  kAccessDenied = 0x1002,
  kFileNotSupported = 0x1003,
  kFolderMissing = 0x1004,
  kSystemFolderSkipped = 0x1005,
  // A destination relative to its drive ("F:SER1"), refused as a root.
  kDestinationInvalid = 0x2001,
  kDestinationUnreachable = 0x2002,
  kDiskFull = 0x2003,
  // Written by the message table only; no step of the service raises it.
  kFreeSpaceFailed = 0x2010,
  kNameCollision = 0x2011,
  kCreateFolderFailed = 0x2012,
  kRotateFailed = 0x2013,
  // Written by the message table only; no step of the service raises it.
  kDeleteFailed = 0x2014,
};

// The message of a result line: "Access denied" for kAccessDenied, ...;
// "Internal Error <n>" with the signed decimal value for a code that has
// no text of its own (kCopyFailed, kRotateFailed and any unnamed value).
std::wstring ResultMessage(ResultCode code);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_RESULT_CODE_H_
