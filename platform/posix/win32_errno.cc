/*
 * Maps host error numbers to the Win32 codes the logic tests for. Win32ErrorForPath adds one disk
 * check: for ENOENT it asks whether the parent folder that HostParent cuts from the path exists,
 * to tell a missing file from a missing folder. HostParent works on the text alone.
 */
#include "platform/posix/win32_errno.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_system.h"

namespace korvex::posix {

Win32Error Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EFBIG:
      return kErrorFileTooLarge;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EXDEV:
      return kErrorNotSameDevice;
    case EIO:
      return kErrorIoDevice;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case EINVAL:
      return kErrorInvalidParameter;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EOPNOTSUPP:
    case ENOTTY:
      return kErrorNotSupported;
    case ENOSYS:
      return kErrorCallNotImplemented;
    case EAGAIN:
      return kErrorLockViolation;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return kErrorNotReady;
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
      return kErrorUnexpectedNetworkError;
    case EPIPE:
      return kErrorBrokenPipe;
    case ECANCELED:
      return kErrorOperationAborted;
    // Any number not listed above, EPROTO for one, becomes the generic failure code.
    default:
      return kErrorGenFailure;
  }
}

std::string HostParent(const std::string& host_path) {
  std::string path = host_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes go first, so "/a/b/" gives "/a"; a lone "/" is kept whole and gives "/".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Win32Error Win32ErrorForPath(int error, const std::string& host_path) {
  if (error == ENOENT) {
    struct stat st {};
    std::string parent = HostParent(host_path);
    // stat follows symlinks; a parent that is missing or is not a folder makes the whole path
    // count as missing, as Windows reports it.
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return kErrorPathNotFound;
    }
    return kErrorFileNotFound;
  }
  // Every other error, ENOTDIR included, takes the plain mapping.
  return Win32ErrorFromErrno(error);
}

}  // namespace korvex::posix
