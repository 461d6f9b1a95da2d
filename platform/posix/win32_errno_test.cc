/*
 * Pins the errno mapping case by case, tests the file/folder split of Win32ErrorForPath against
 * the real temporary folder, and tests HostParent's text-only cutting.
 */
#include "platform/posix/win32_errno.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_system.h"

namespace korvex::posix {
namespace {

TEST(Win32ErrorFromErrno, GivesTheCodesWindowsGives) {
  struct Case {
    int error;
    Win32Error expected;
  } cases[] = {
      {0, kErrorSuccess},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},
      {EROFS, kErrorWriteProtect},
      {EEXIST, kErrorAlreadyExists},
      {ENOTEMPTY, kErrorDirNotEmpty},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {EFBIG, kErrorFileTooLarge},
      {ENAMETOOLONG, kErrorFilenameExcedRange},
      {EBUSY, kErrorSharingViolation},
      {ETXTBSY, kErrorSharingViolation},
      {EXDEV, kErrorNotSameDevice},
      {EIO, kErrorIoDevice},
      {ENOMEM, kErrorNotEnoughMemory},
      {EMFILE, kErrorTooManyOpenFiles},
      {EBADF, kErrorInvalidHandle},
      {EINVAL, kErrorInvalidParameter},
      {ELOOP, kErrorCantResolveFilename},
      {EOPNOTSUPP, kErrorNotSupported},
      {ENOSYS, kErrorCallNotImplemented},
      {ENODEV, kErrorNotReady},
      {ESTALE, kErrorUnexpectedNetworkError},
      {EPIPE, kErrorBrokenPipe},
      {EPROTO, kErrorGenFailure},
  };
  // The errno is streamed into the message so a failure names the case that broke.
  for (const Case& c : cases) {
    EXPECT_EQ(Win32ErrorFromErrno(c.error), c.expected) << "errno " << c.error;
  }
}

TEST(Win32ErrorForPath, TellsAMissingFileFromAMissingFolder) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  // Relies on these names not existing in the temporary folder; here the parent exists, so the
  // path is a missing file.
  EXPECT_EQ(Win32ErrorForPath(ENOENT, (dir / "korvex-no-such-file").string()),
            kErrorFileNotFound);
  // Here the parent itself is missing, so stat on it fails and the path counts as missing.
  EXPECT_EQ(
      Win32ErrorForPath(ENOENT, (dir / "korvex-no-such-dir/file").string()),
      kErrorPathNotFound);
  // Errors other than ENOENT skip the disk check, so this path need not exist.
  EXPECT_EQ(Win32ErrorForPath(EACCES, "/x"), kErrorAccessDenied);
}

TEST(HostParent, CutsTheLastName) {
  EXPECT_EQ(HostParent("/a/b"), "/a");
  EXPECT_EQ(HostParent("/a"), "/");
  EXPECT_EQ(HostParent("/a/b/"), "/a");
  EXPECT_EQ(HostParent("a"), ".");
  EXPECT_EQ(HostParent("a/b"), "a");
}

}  // namespace
}  // namespace korvex::posix
