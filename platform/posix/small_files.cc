/*
 * Reads, writes and replaces small files and makes folders, always relative to an open folder
 * descriptor and with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so a link at the final name is refused
 * rather than followed. ReadSmallFileAt checks the size with fstat and then reads through
 * ReadRestOfFile, which checks it again while reading. ReplaceFileAt writes a temporary name with
 * WriteAllTo, syncs it and renames it over the target. Failures are errno values mapped to
 * Win32Error.
 */
#include "platform/posix/small_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/win32_errno.h"

namespace korvex::posix {

// O_DIRECTORY makes the open fail on anything but a folder, and O_NOFOLLOW makes it fail on a
// link; callers read errno when the result is invalid.
UniqueFd OpenFolderAt(int parent, const char* name) {
  return UniqueFd(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Win32Error ReadSmallFileAt(int folder, const char* name, size_t limit,
                           std::string* text) {
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Win32ErrorFromErrno(errno);
  // A size limit only means something for a regular file, so anything else is refused with access
  // denied.
  if (!S_ISREG(info.st_mode)) return kErrorAccessDenied;
  // With a limit of 4096 and an st_size of 5000, this returns invalid data without reading.
  if (static_cast<uint64_t>(info.st_size) > limit) return kErrorInvalidData;
  return ReadRestOfFile(fd.get(), limit, text);
}

Win32Error ReadRestOfFile(int fd, size_t limit, std::string* text) {
  // Cleared first so *text holds only this file's bytes; after an error it may hold a partial
  // read.
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Win32ErrorFromErrno(errno);
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    // Checked after each chunk because the file may have grown since the fstat, so at most one
    // 4096-byte chunk past the limit is ever held.
    if (text->size() > limit) return kErrorInvalidData;
  }
  return kErrorSuccess;
}

Win32Error WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Win32ErrorFromErrno(errno);
    // A short write only advances the view, and the loop writes the rest.
    text.remove_prefix(static_cast<size_t>(put));
  }
  return kErrorSuccess;
}

Win32Error ReplaceFileAt(int folder, const char* name, const char* temp,
                         std::string_view text) {
  // O_TRUNC discards a temporary file left by an earlier attempt.
  UniqueFd fd(::openat(folder, temp,
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  // The errno is passed in before unlinkat can overwrite it; removing the temporary file means a
  // failure leaves only the old file under `name`.
  auto fail = [&](int error) {
    ::unlinkat(folder, temp, 0);
    return Win32ErrorFromErrno(error);
  };
  if (const Win32Error error = WriteAllTo(fd.get(), text);
      error != kErrorSuccess) {
    ::unlinkat(folder, temp, 0);
    return error;
  }
  // Synced before the rename so that `name` never points at data that is not yet on disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  fd.Reset();
  if (::renameat(folder, temp, folder, name) != 0) return fail(errno);
  ::fsync(folder);
  return kErrorSuccess;
}

// On EEXIST the existing entry is checked without following a link, so a link to a folder is
// refused with access denied.
Win32Error EnsureFolderAt(int parent, const char* name) {
  if (::mkdirat(parent, name, 0755) == 0) return kErrorSuccess;
  if (errno != EEXIST) return Win32ErrorFromErrno(errno);
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  return S_ISDIR(info.st_mode) ? kErrorSuccess : kErrorAccessDenied;
}

}  // namespace korvex::posix
