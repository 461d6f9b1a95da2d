/*
 * Keeps small files in the run folder under KorvexRoot(): lines appended with one write, a line
 * queue taken under flock, and whole files replaced by writing a temporary and renaming it over
 * the file. Every open here passes O_NOFOLLOW. AppendRunLine and ReplaceRunFile create the folder
 * when it is missing; TakeRunLine and ReadRunFile do not.
 */
#include "platform/posix/run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/posix/korvex_root.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// The most of a queue file that TakeRunLine reads in one go.
constexpr size_t kMaxQueueBytes = 1 << 20;

std::filesystem::path RunFile(std::string_view name) {
  return KorvexRoot() / "run" / std::string(name);
}

}  // namespace

Win32Error AppendRunLine(std::string_view name, std::string_view line) {
  const std::filesystem::path path = RunFile(name);
  std::error_code ignored;
  // A failure here is ignored: the open below reports it.
  std::filesystem::create_directories(path.parent_path(), ignored);
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                     0644));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  std::string text(line);
  text += '\n';
  return WriteAllTo(fd.get(), text);
}

Win32Error TakeRunLine(std::string_view name, std::string* line) {
  const std::filesystem::path path = RunFile(name);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Win32ErrorFromErrno(errno);
  }
  std::string text;
  const Win32Error read = ReadRestOfFile(fd.get(), kMaxQueueBytes, &text);
  if (read != kErrorSuccess) return read;
  // With no newline the whole text is the line, because substr with npos takes it all, and nothing
  // is left to write back.
  const size_t end = text.find('\n');
  if (text.empty()) return kErrorFileNotFound;
  *line = text.substr(0, end);
  const std::string rest = end == std::string::npos ? "" : text.substr(end + 1);
  // Truncating and rewinding under the lock keep another taker from seeing this line again; the
  // lock is released when fd is closed on return.
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  return WriteAllTo(fd.get(), rest);
}

Win32Error ReplaceRunFile(std::string_view name, std::string_view text) {
  const std::filesystem::path folder = RunFile(name).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  UniqueFd dir(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return Win32ErrorFromErrno(errno);
  const std::string file(name);
  const std::string temp =
      "." + file + "." + std::to_string(::getpid()) + ".tmp";
  UniqueFd fd(::openat(dir.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (!fd.valid()) return Win32ErrorFromErrno(errno);
  Win32Error error = WriteAllTo(fd.get(), text);
  fd.Reset();
  if (error == kErrorSuccess &&
      ::renameat(dir.get(), temp.c_str(), dir.get(), file.c_str()) != 0) {
    error = Win32ErrorFromErrno(errno);
  }
  // On any failure the temporary is removed, so no stray file is left beside the run file.
  if (error != kErrorSuccess) ::unlinkat(dir.get(), temp.c_str(), 0);
  return error;
}

Win32Error ReadRunFile(std::string_view name, size_t limit, std::string* text) {
  UniqueFd dir(::open(RunFile(name).parent_path().c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return Win32ErrorFromErrno(errno);
  return ReadSmallFileAt(dir.get(), std::string(name).c_str(), limit, text);
}

}  // namespace korvex::posix
