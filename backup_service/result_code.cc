/*
 * Turns a result code into the text of its log line. Named results with their own wording get that
 * text, and every other value gets a generic line with its number.
 */
#include "backup_service/result_code.h"

#include <string>

namespace korvex {

std::wstring ResultMessage(ResultCode code) {
  switch (code) {
    case ResultCode::kCanceled:
      return L"Backup canceled";
    case ResultCode::kSourceInvalid:
    // The source and destination cases share one message.
    case ResultCode::kDestinationInvalid:
      return L"Source or destination file invalid";
    case ResultCode::kAccessDenied:
      return L"Access denied";
    case ResultCode::kFileNotSupported:
      return L"Not Supported/File skipped (backup of system,hidden,"
             L"encripted,or compressed files is not supported)";
    case ResultCode::kFolderMissing:
      return L"Directory does not exist, or path is invalid";
    case ResultCode::kSystemFolderSkipped:
      return L"Not Supported/Folder skipped ( backup of Windows System "
             L"Directory is not supported)";
    case ResultCode::kDestinationUnreachable:
      return L"Destination is not accessible";
    case ResultCode::kDiskFull:
      return L"Disk Full";
    case ResultCode::kFreeSpaceFailed:
      return L"Error getting free space";
    case ResultCode::kNameCollision:
      return L"Error ( file name collision )";
    case ResultCode::kCreateFolderFailed:
      return L"Error ( could not create directory on destination or access "
             L"denied )";
    case ResultCode::kDeleteFailed:
      return L"Error ( could not delete file on destination or access "
             L"denied )";
    // kSuccess, kCopyFailed, kRotateFailed and unnamed values end here. The signed cast turns
    // 0xFFFFFFFF into "Internal Error -1" and kRotateFailed into "Internal Error 8211".
    default:
      break;
  }
  // The log's "%d": the 32-bit code read as a signed number.
  return L"Internal Error " +
         std::to_wstring(static_cast<int32_t>(static_cast<uint32_t>(code)));
}

}  // namespace korvex
