#include "platform/posix/posix_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/host_names.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/proc_process_list.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

extern char** environ;

namespace korvex::posix {
namespace {

Win32Error FromErrno(int error) {
  switch (error) {
    case ENOEXEC:
    case ELIBBAD:
      return kErrorBadExeFormat;
    case EAGAIN:  // out of processes
      return kErrorNotEnoughMemory;
    case E2BIG:
      return kErrorInvalidParameter;
    default:
      return Win32ErrorFromErrno(error);
  }
}

bool EndsWithExe(std::wstring_view path) {
  return path.size() > 4 &&
         EqualsIgnoringCase(path.substr(path.size() - 4), L".exe");
}

bool IsBareName(std::wstring_view name) {
  return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A bare program name on the search path, with and without ".exe".
std::optional<std::string> SearchPath(std::wstring_view name) {
  std::vector<std::string> names = {EncodeUtf8(name)};
  if (EndsWithExe(name)) {
    names.push_back(EncodeUtf8(name.substr(0, name.size() - 4)));
  }
  const char* path_variable = std::getenv("PATH");
  std::string search =
      path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& file : names) {
    size_t start = 0;
    while (start <= search.size()) {
      size_t end = search.find(':', start);
      if (end == std::string::npos) end = search.size();
      std::string candidate =
          end > start ? search.substr(start, end - start) : ".";
      candidate += '/';
      candidate += file;
      if (IsExecutableFile(candidate)) return candidate;
      start = end + 1;
    }
  }
  return std::nullopt;
}

// Where a path names an existing file on the host: 0 with *host set, or
// the error that the host's program start would give.
Win32Error ResolveExisting(std::wstring_view path, AttachedMounts* attached,
                           std::string* host) {
  if (path.empty()) return kErrorFileNotFound;
  std::optional<std::string> mapped = HostPathFor(path, attached);
  if (!mapped || mapped->empty()) return kErrorPathNotFound;
  if (Exists(*mapped)) {
    *host = *mapped;
    return kErrorSuccess;
  }
  if (EndsWithExe(path)) {
    std::string without = mapped->substr(0, mapped->size() - 4);
    if (Exists(without)) {
      *host = without;
      return kErrorSuccess;
    }
  }
  return Exists(ParentOf(*mapped)) ? kErrorFileNotFound : kErrorPathNotFound;
}

Win32Error ResolveProgram(std::wstring_view program, AttachedMounts* attached,
                          std::string* host) {
  if (!program.empty() && IsBareName(program)) {
    if (std::optional<std::string> found = SearchPath(program)) {
      *host = *found;
      return kErrorSuccess;
    }
  }
  return ResolveExisting(program, attached, host);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Linux counts ru_maxrss in KiB. For a reaped child it covers the child
// and the descendants it waited for.
uint64_t PeakResidentBytesOf(const struct rusage& usage) {
  return usage.ru_maxrss > 0 ? static_cast<uint64_t>(usage.ru_maxrss) * 1024
                             : 0;
}

class HostProcess : public Process {
 public:
  // The pidfd lets a wait sleep until the program ends instead of polling
  // for it; without one (an old kernel, no descriptor left) waits poll.
  explicit HostProcess(pid_t pid)
      : pid_(pid),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

  ~HostProcess() override {
    if (reaped_) return;
    // The program outlives this object, as a started program does on the
    // host; a waiter in the background collects its exit so that no
    // finished child stays behind.
    pid_t pid = pid_;
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  ProcessId Id() const override { return static_cast<ProcessId>(pid_); }
  uint64_t PeakResidentBytes() const override { return peak_resident_bytes_; }

  Win32Error Wait(uint32_t timeout_ms, uint32_t* exit_code) override {
    if (!reaped_) {
      Win32Error error = Reap(timeout_ms);
      if (error != kErrorSuccess) return error;
    }
    if (exit_code != nullptr) *exit_code = exit_code_;
    return kErrorSuccess;
  }

 private:
  Win32Error Reap(uint32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout_ms == kInfinite;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    // Without a pidfd, an endless wait blocks in wait4 and a bounded one
    // polls with growing pauses.
    const bool block = forever && !pidfd_.valid();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      int status = 0;
      struct rusage usage {};
      pid_t result = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
      if (result == pid_) {
        reaped_ = true;
        exit_code_ = static_cast<uint32_t>(ExitCodeOf(status));
        peak_resident_bytes_ = PeakResidentBytesOf(usage);
        return kErrorSuccess;
      }
      if (result < 0) {
        if (errno == EINTR) continue;
        return kErrorInvalidHandle;  // not our child, or reaped elsewhere
      }
      int wait_ms = -1;
      if (!forever) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return kErrorWaitTimeout;
        // Rounded up, so that a wait never ends just before its deadline.
        wait_ms = static_cast<int>(std::min<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                .count(),
            INT_MAX));
      }
      if (pidfd_.valid()) {
        // Readable once the program has ended; EINTR just looks again.
        struct pollfd ended {
          pidfd_.get(), POLLIN, 0
        };
        ::poll(&ended, 1, wait_ms);
        continue;
      }
      std::this_thread::sleep_for(
          std::min(pause, std::chrono::milliseconds(wait_ms)));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }

  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
  uint32_t exit_code_ = 0;
  uint64_t peak_resident_bytes_ = 0;
};

struct SpawnRequest {
  std::string program;
  std::vector<std::string> arguments;  // after argv[0]
  std::string working_folder;          // empty: inherit
  std::vector<std::pair<std::string, std::string>> environment;
  std::string output_file;
  std::string error_file;
};

std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : changes) {
      if (text.size() > name.size() && text.substr(0, name.size()) == name &&
          text[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : changes)
    result.push_back(name + "=" + value);
  return result;
}

Win32Error Spawn(const SpawnRequest& request, pid_t* pid) {
  std::vector<std::string> arguments = {request.program};
  arguments.insert(arguments.end(), request.arguments.begin(),
                   request.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(request.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts clean: no signal blocked, none ignored (a parent that
  // ignores SIGPIPE must not pass that on), and no handle inherited but
  // the three standard ones.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!request.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     request.output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!request.error_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     request.error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!request.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions,
                                         request.working_folder.c_str());
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  int error = ::posix_spawn(pid, request.program.c_str(), &actions, &attributes,
                            argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return FromErrno(error);
}

// The shell takes a file name in double quotes as the name inside them,
// as a user writes a path with blanks.
std::wstring_view Unquoted(std::wstring_view file) {
  if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"') {
    return file.substr(1, file.size() - 2);
  }
  return file;
}

bool IsAddress(std::wstring_view file) {
  return file.find(L"://") != std::wstring_view::npos ||
         StartsWithIgnoringCase(file, L"mailto:");
}

class HostProcesses : public Processes {
 public:
  explicit HostProcesses(AttachedVolumes* volumes) : attached_(volumes) {}

  Win32Error Start(const ProgramStart& start,
                   std::unique_ptr<Process>* process) override {
    SpawnRequest request;
    Win32Error error =
        ResolveProgram(start.program, &attached_, &request.program);
    if (error != kErrorSuccess) return error;
    for (const std::wstring& argument : SplitCommandLine(start.parameters)) {
      request.arguments.push_back(EncodeUtf8(argument));
    }
    if (!start.working_folder.empty()) {
      error = ResolveExisting(start.working_folder, &attached_,
                              &request.working_folder);
      if (error != kErrorSuccess) return kErrorDirectory;
    }
    for (const auto& [name, value] : start.environment) {
      request.environment.emplace_back(EncodeUtf8(name), EncodeUtf8(value));
    }
    if (!start.output_file.empty() &&
        !MapOutputFile(start.output_file, &request.output_file)) {
      return kErrorPathNotFound;
    }
    if (!start.error_file.empty() &&
        !MapOutputFile(start.error_file, &request.error_file)) {
      return kErrorPathNotFound;
    }
    pid_t pid;
    error = Spawn(request, &pid);
    if (error != kErrorSuccess) return error;
    *process = std::make_unique<HostProcess>(pid);
    return kErrorSuccess;
  }

  Win32Error ShellOpen(std::wstring_view quoted_file,
                       std::wstring_view parameters,
                       std::wstring_view working_folder) override {
    const std::wstring_view file = Unquoted(quoted_file);
    SpawnRequest request;
    if (!working_folder.empty() &&
        ResolveExisting(working_folder, &attached_, &request.working_folder) !=
            kErrorSuccess) {
      return kErrorDirectory;
    }
    std::string target;
    if (IsAddress(file)) {
      target = EncodeUtf8(file);
    } else {
      Win32Error error = ResolveProgram(file, &attached_, &target);
      if (error != kErrorSuccess) return error;
      if (IsExecutableFile(target)) {
        request.program = target;
        for (const std::wstring& argument : SplitCommandLine(parameters)) {
          request.arguments.push_back(EncodeUtf8(argument));
        }
        return SpawnAndLetGo(request);
      }
    }
    // A document, a folder or an address: the desktop's opener finds the
    // program for it. The parameters belong to a program, not to a
    // document, and are not passed on.
    std::optional<std::string> opener = SearchPath(L"xdg-open");
    if (!opener) return kErrorNoAssociation;
    request.program = *opener;
    request.arguments = {target};
    return SpawnAndLetGo(request);
  }

  Win32Error ListProcesses(std::vector<ProcessEntry>* entries) override {
    return ListHostProcesses(entries);
  }

  Win32Error Terminate(ProcessId id, uint32_t /*exit_code*/) override {
    // 0 and values past the largest pid would address process groups.
    if (id == 0 || id > static_cast<ProcessId>(INT_MAX)) {
      return kErrorInvalidParameter;
    }
    if (::kill(static_cast<pid_t>(id), SIGTERM) == 0) return kErrorSuccess;
    return errno == ESRCH ? kErrorInvalidParameter : kErrorAccessDenied;
  }

  ProcessId CurrentProcessId() override {
    return static_cast<ProcessId>(::getpid());
  }

  uint64_t PeakResidentBytes() override {
    // VmHWM is this program's own peak. The rusage maximum also counts what
    // the parent had resident when it started this program, since the
    // kernel carries it across the exec.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) != 0) continue;
      uint64_t kib = 0;
      if (std::sscanf(line.c_str(), "VmHWM: %" SCNu64, &kib) == 1) {
        return kib * 1024;
      }
    }
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return PeakResidentBytesOf(usage);
  }

  std::wstring ProgramPath() override {
    std::optional<std::string> path = ReadProcLink("/proc/self/exe");
    if (!path) return L"";
    return WindowsPathFor(*path, &attached_).value_or(L"");
  }

  std::wstring ComputerName() override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return L"";
    std::string_view host = name;
    return DecodeUtf8(host.substr(0, host.find('.')));
  }

 private:
  bool MapOutputFile(std::wstring_view path, std::string* host) {
    std::optional<std::string> mapped = HostPathFor(path, &attached_);
    if (!mapped || mapped->empty()) return false;
    *host = *mapped;
    return true;
  }

  static Win32Error SpawnAndLetGo(const SpawnRequest& request) {
    pid_t pid;
    Win32Error error = Spawn(request, &pid);
    if (error != kErrorSuccess) return error;
    HostProcess started(pid);  // reaped in the background
    return kErrorSuccess;
  }

  AttachedMounts attached_;
};

}  // namespace

std::unique_ptr<Processes> NewHostProcesses(AttachedVolumes* volumes) {
  return std::make_unique<HostProcesses>(volumes);
}

}  // namespace korvex::posix
