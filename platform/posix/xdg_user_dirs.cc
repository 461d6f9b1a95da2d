/*
 * Finds a user's documents folder: the last XDG_DOCUMENTS_DIR line of .config/user-dirs.dirs below
 * the home, else home plus "/Documents", lexically normalised either way. ReadUserDirs opens the
 * file from a descriptor of the home and reads it only if it is a small regular file.
 * FindUserDirsEntry splits the text into lines and hands each to EntryOfLine, which parses one
 * line. When this process is not the home's owner, the file is opened through OpenWithoutLinks, so
 * that a planted symbolic link is not followed.
 */
#include "platform/posix/xdg_user_dirs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"

namespace korvex::posix {
namespace {

// Checked against st_size and also passed to ReadRestOfFile, so a longer file yields no entry at
// all and the default folder is used.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;
// Relative to the home's descriptor, never a full path.
constexpr char kUserDirsPath[] = ".config/user-dirs.dirs";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view* text) {
  while (!text->empty() && IsBlank(text->front())) text->remove_prefix(1);
}

bool Consume(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

// The value of one line when it is the entry asked for.
std::optional<std::string> EntryOfLine(std::string_view line,
                                       std::string_view name,
                                       std::string_view home) {
  SkipBlanks(&line);
  // The name must be followed directly by "_DIR" and then by "=", so "XDG_DOCUMENTS_DIRS=" fails
  // at the "=" and a line starting with '#' fails at "XDG_".
  if (!Consume(&line, "XDG_") || !Consume(&line, name) ||
      !Consume(&line, "_DIR")) {
    return std::nullopt;
  }
  SkipBlanks(&line);
  if (!Consume(&line, "=")) return std::nullopt;
  SkipBlanks(&line);
  if (!Consume(&line, "\"")) return std::nullopt;
  std::string folder;
  // Only "$HOME/" with its slash is expanded: home "/home/ann" and value "$HOME/a" give
  // "/home/ann/a", while "$HOME" alone falls to the absolute-path check below and is rejected.
  if (Consume(&line, "$HOME/")) {
    folder = std::string(home) + "/";
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  // Copies up to the closing quote; anything after it is ignored, and a missing quote takes the
  // rest of the line. A backslash is dropped and the character after it kept, but a backslash that
  // ends the line is kept.
  while (!line.empty() && line.front() != '"') {
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    folder += line.front();
    line.remove_prefix(1);
  }
  return folder;
}

// Opens the user-dirs file below the home without following a link.
UniqueFd OpenWithoutLinks(int home) {
  open_how how{};
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat check then rejects
  // it.
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS make the kernel refuse a link in either component and
  // any path leaving the home.
  long fd = ::syscall(SYS_openat2, home, kUserDirsPath, &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  // Only a kernel without openat2 (ENOSYS) or an EAGAIN falls back to opening the components one
  // at a time; any other failure means there is no file.
  if (errno != ENOSYS && errno != EAGAIN) return UniqueFd();
  UniqueFd config = OpenFolderAt(home, ".config");
  if (!config.valid()) return UniqueFd();
  return UniqueFd(::openat(config.get(), "user-dirs.dirs",
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::string> ReadUserDirs(const std::string& home,
                                        uint32_t owner) {
  UniqueFd home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home_fd.valid()) return std::nullopt;
  // For the owner the file is opened as a plain path, links included.
  UniqueFd fd = ::geteuid() == owner
                    ? UniqueFd(::openat(home_fd.get(), kUserDirsPath,
                                        O_RDONLY | O_NONBLOCK | O_CLOEXEC))
                    : OpenWithoutLinks(home_fd.get());
  if (!fd.valid()) return std::nullopt;
  // The checks use the opened descriptor, so they apply to the very file that is read.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kMaxUserDirsBytes) {
    return std::nullopt;
  }
  std::string text;
  if (ReadRestOfFile(fd.get(), kMaxUserDirsBytes, &text) != kErrorSuccess) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> FindUserDirsEntry(std::string_view text,
                                             std::string_view name,
                                             std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest of the text is the last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The line ends at a zero byte, as it does for the C reader.
    line = line.substr(0, line.find('\0'));
    // A later matching line replaces an earlier one; lines that match nothing leave it as it is.
    if (auto folder = EntryOfLine(line, name, home)) found = std::move(folder);
  }
  return found;
}

std::string DocumentsFolderOfHome(const std::string& home, uint32_t owner) {
  std::string folder = home + "/Documents";
  if (std::optional<std::string> text = ReadUserDirs(home, owner)) {
    if (auto entry = FindUserDirsEntry(*text, "DOCUMENTS", home)) {
      folder = std::move(*entry);
    }
  }
  // Collapses "." and ".." without touching the disk: "$HOME/Papers/./2024/" becomes home plus
  // "/Papers/2024/".
  folder = std::filesystem::path(folder).lexically_normal().string();
  // Removes the trailing slash that lexical normalisation keeps, except for "/" itself.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace korvex::posix
