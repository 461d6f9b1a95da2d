#include "platform/posix/proc_process_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/posix/host_names.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > (1 << 20)) break;
  }
  return text;
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

// The image name of a process: the file name of its program, else of its
// argv[0], else its kernel name.
std::string ImageNameOf(const std::string& proc_folder) {
  std::string name;
  if (std::optional<std::string> exe = ReadProcLink(proc_folder + "/exe")) {
    // A program file replaced while it runs (an update) still names the
    // same program.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe->size() > kDeleted.size() &&
        exe->compare(exe->size() - kDeleted.size(), kDeleted.size(),
                     kDeleted) == 0) {
      exe->resize(exe->size() - kDeleted.size());
    }
    name = FileNameOf(*exe);
  }
  if (name.empty()) {
    std::string command_line = ReadSmallFile(proc_folder + "/cmdline");
    name = FileNameOf(command_line.c_str());  // up to the first zero
  }
  if (name.empty()) {
    name = ReadSmallFile(proc_folder + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
  }
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

ProcessId ParentIdOf(const std::string& proc_folder) {
  // The name in parentheses may hold anything, ")" included: the fields
  // that follow start after the last ")".
  std::string stat = ReadSmallFile(proc_folder + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state;
  unsigned long parent = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &parent) != 2) {
    return 0;
  }
  return static_cast<ProcessId>(parent);
}

}  // namespace

std::optional<std::string> ReadProcLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
    return std::nullopt;
  }
  target.resize(static_cast<size_t>(length));
  return target;
}

Win32Error ListHostProcesses(std::vector<ProcessEntry>* entries) {
  entries->clear();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return Win32ErrorFromErrno(errno);
  while (struct dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id == 0) continue;
    std::string folder = std::string("/proc/") + entry->d_name;
    ProcessEntry process;
    process.id = static_cast<ProcessId>(id);
    process.parent_id = ParentIdOf(folder);
    process.image_name = WideNameFromHost(ImageNameOf(folder));
    // A process that ended during the walk has lost its files: skip it.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) continue;
    entries->push_back(std::move(process));
  }
  ::closedir(proc);
  return kErrorSuccess;
}

}  // namespace korvex::posix
