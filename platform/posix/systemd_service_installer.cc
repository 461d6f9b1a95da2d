/*
 * Installs a service for systemd and the system bus by writing files: a bus policy, a bus
 * activation file and a unit file. The unit is enabled by systemctl when systemd runs and reads
 * the default unit folder, or else by a link in the target's .wants folder. Every file goes in
 * under a temporary name and is renamed into place in a folder opened without following a symlink,
 * so readers see whole files and a planted link is replaced rather than followed. Folders come
 * from environment variables with system paths as fallback. Each value written is quoted or
 * escaped for its format, and the program path is read from /proc/self/exe.
 */
#include "platform/posix/systemd_service_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/posix/posix_processes.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// Installed files are readable by all and folders searchable by all; only the owner writes.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// How long a call of systemctl may take: a stop waits for the service,
// which systemd itself bounds.
constexpr uint32_t kSystemctlTimeoutMs = 180000;

// An unset or empty variable gives the fallback, so setting one of these variables sends the files
// to another folder.
std::string FolderFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string ActivationFolder() {
  return FolderFromEnvironment("KORVEX_DBUS_SERVICE_DIR",
                               "/usr/share/dbus-1/system-services");
}
std::string PolicyFolder() {
  return FolderFromEnvironment("KORVEX_DBUS_POLICY_DIR",
                               "/etc/dbus-1/system.d");
}
std::string UnitFolder() {
  return FolderFromEnvironment("KORVEX_SYSTEMD_UNIT_DIR",
                               "/etc/systemd/system");
}

// Whether systemd runs and reads the unit folder we write to.
bool SystemdManagesUnits() {
  // Any non-empty KORVEX_SYSTEMD_UNIT_DIR turns systemctl off, even on a systemd machine.
  // sd_booted is positive only when systemd booted the system.
  const char* folder = std::getenv("KORVEX_SYSTEMD_UNIT_DIR");
  return (folder == nullptr || *folder == '\0') && ::sd_booted() > 0;
}

std::string UnitName(const ServiceDefinition& service) {
  return EncodeUtf8(service.name) + ".service";
}

// The target whose start starts an enabled unit, and the folder of its
// links in the unit folder.
constexpr char kWantedBy[] = "multi-user.target";
// With the default unit folder this is /etc/systemd/system/multi-user.target.wants.
std::string WantsFolder() { return UnitFolder() + "/" + kWantedBy + ".wants"; }

// readlink adds no terminating zero and truncates silently, so a result that fills the whole
// buffer may be cut short and is refused, as is any failure.
std::optional<std::string> ProgramHostPath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer)) {
    return std::nullopt;
  }
  return std::string(buffer, length);
}

// A line-based file cannot carry a line break or another control
// character inside a value.
bool FitsOnOneLine(std::string_view text) {
  // Bytes above 0x7F pass, so UTF-8 text outside ASCII is kept.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsPlainWord(std::string_view text) {
  // Letters, digits and a few punctuation marks need no quoting in either format. The empty word
  // is not plain, so it gets quoted; ShellQuoted, for example, turns it into ''.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view("/._-+@,:=").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

// The bus reads Exec with the shell's quoting rules.
std::string ShellQuoted(std::string_view word) {
  // Inside single quotes the shell takes every character literally, so a quote is written as
  // close, escaped quote, reopen: it's becomes 'it'\''s'.
  if (IsPlainWord(word)) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// systemd reads C escapes inside double quotes, expands "%" specifiers
// everywhere and, in command lines, "$" variables.
std::string UnitQuoted(std::string_view word, bool command) {
  // For example, /opt/a b% becomes "/opt/a b%%". A $ is doubled only when command is true, as for
  // ExecStart, and kept as it is in an Environment line.
  if (IsPlainWord(word)) return std::string(word);
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '$' && command) {
      quoted += "$$";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Escapes the five characters that have meaning in XML, so a value can neither end an attribute's
// quotes nor open a tag.
std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The folder, opened without following a symlink in its place; created
// when missing.
Win32Error OpenFolder(const std::string& folder, UniqueFd* fd) {
  // One retry: when the folder is missing, it is created and opened again. EEXIST is accepted
  // because another process may create the folder between the two calls. Only the last component
  // is checked for a link, and mkdir makes no missing parents, so a missing parent fails. The
  // umask can narrow the created mode further.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *fd = UniqueFd(::open(folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd->valid()) return kErrorSuccess;
    int error = errno;
    if (error == ELOOP) return kErrorAccessDenied;  // a symlink
    if (error != ENOENT || attempt > 0) {
      return Win32ErrorForPath(error, folder);
    }
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return Win32ErrorForPath(errno, folder);
    }
  }
  return kErrorPathNotFound;
}

// Loops over short writes and retries on EINTR; when it returns false, errno holds the failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Writes the whole file under a temporary name and renames it into place,
// so that a reader sees the old file or the new one and a link planted at
// the name is replaced rather than followed.
Win32Error WriteFileInFolder(const std::string& folder_path,
                             const std::string& name,
                             const std::string& content) {
  // The process id and the counter make the temporary name differ across processes and threads.
  // O_EXCL with O_NOFOLLOW then refuses anything already at that name, a link included.
  UniqueFd folder;
  Win32Error error = OpenFolder(folder_path, &folder);
  if (error != kErrorSuccess) return error;
  static std::atomic<unsigned> counter{0};
  std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." +
                          std::to_string(counter++) + ".tmp";
  // The file is created 0600 and then set by fchmod, which the umask does not narrow, so it ends
  // with exactly kFileMode.
  int fd = ::openat(folder.get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  // fsync runs before the rename, so after a crash the name holds either the old file or the whole
  // new one.
  bool written =
      ::fchmod(fd, kFileMode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  // errno is saved before close can change it; the saved value matters only when a step failed.
  int write_errno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  // Syncing the folder after the rename makes the rename itself durable; a failure of that sync is
  // not reported.
  if (written && ::renameat(folder.get(), temporary.c_str(), folder.get(),
                            name.c_str()) == 0) {
    ::fsync(folder.get());
    return kErrorSuccess;
  }
  // Here the rename failed, so its errno is the one reported. On each failure after the temporary
  // file was created, that file is removed.
  if (written) write_errno = errno;
  ::unlinkat(folder.get(), temporary.c_str(), 0);
  return Win32ErrorFromErrno(write_errno);
}

// Removes the file (or a link in its place); a missing file is fine.
Win32Error RemoveFileInFolder(const std::string& folder_path,
                              const std::string& name) {
  // The folder is opened without following a link, and a missing folder counts as success.
  // unlinkat without AT_REMOVEDIR removes a link itself, not its target, and fails on a directory.
  UniqueFd folder(::open(folder_path.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
  }
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

// Puts the link `name` -> `target` into the folder, replacing what has the
// name (a link at the name is replaced, never followed).
Win32Error PlaceLink(const std::string& folder_path, const std::string& name,
                     const std::string& target) {
  // Unlike RemoveFileInFolder, this creates a missing folder. The link is made under a temporary
  // name and renamed over the name, which replaces an existing file or link in one step; the
  // target is not checked.
  UniqueFd folder;
  Win32Error error = OpenFolder(folder_path, &folder);
  if (error != kErrorSuccess) return error;
  static std::atomic<unsigned> counter{0};
  const std::string temporary = "." + name + "." + std::to_string(::getpid()) +
                                "." + std::to_string(counter++) + ".tmp";
  if (::symlinkat(target.c_str(), folder.get(), temporary.c_str()) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) !=
      0) {
    const int failure = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return Win32ErrorFromErrno(failure);
  }
  ::fsync(folder.get());
  return kErrorSuccess;
}

// Best effort: a failure to start systemctl, its exit code and a timeout are all ignored.
void RunSystemctl(const std::wstring& arguments) {
  std::unique_ptr<Processes> processes = NewHostProcesses();
  std::unique_ptr<Process> systemctl;
  if (processes->Start({.program = L"systemctl", .parameters = arguments},
                       &systemctl) != kErrorSuccess) {
    return;
  }
  uint32_t exit_code = 0;
  systemctl->Wait(kSystemctlTimeoutMs, &exit_code);
}

// Every method works on files through the helpers above; systemctl is called only when
// SystemdManagesUnits says systemd reads the unit folder.
class SystemdServiceInstaller final : public ServiceInstaller {
 public:
  Win32Error InstallActivation(const ServiceDefinition& service,
                               bool via_service_manager) override {
    // The policy file is written first, so if writing the activation file then fails, the policy
    // stays in place.
    std::optional<std::string> program = ProgramHostPath();
    if (!program) return kErrorFileNotFound;
    if (!FitsOnOneLine(*program)) return kErrorInvalidParameter;
    Win32Error error = WriteFileInFolder(
        PolicyFolder(), service.bus_name + ".conf", PolicyFileText(service));
    if (error != kErrorSuccess) return error;
    return WriteFileInFolder(
        ActivationFolder(), service.bus_name + ".service",
        ActivationFileText(service, *program, via_service_manager));
  }

  Win32Error RemoveActivation(const ServiceDefinition& service) override {
    // Both files are removed even if the first removal fails; the activation file's error is
    // reported before the policy's.
    Win32Error activation =
        RemoveFileInFolder(ActivationFolder(), service.bus_name + ".service");
    Win32Error policy =
        RemoveFileInFolder(PolicyFolder(), service.bus_name + ".conf");
    return activation != kErrorSuccess ? activation : policy;
  }

  bool ServiceExists(const ServiceDefinition& service) override {
    // Anything at the unit's name, a link or not, counts as an existing service; the unit folder
    // is created when missing.
    UniqueFd folder;
    if (OpenFolder(UnitFolder(), &folder) != kErrorSuccess) return false;
    struct stat st;
    return ::fstatat(folder.get(), UnitName(service).c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) == 0;
  }

  Win32Error CreateService(const ServiceDefinition& service,
                           ServiceManagerStep* failed_step) override {
    *failed_step = ServiceManagerStep::kNone;
    UniqueFd folder;
    Win32Error error = OpenFolder(UnitFolder(), &folder);
    if (error != kErrorSuccess) {
      *failed_step = ServiceManagerStep::kOpenManager;
      return error;
    }
    std::optional<std::string> program = ProgramHostPath();
    // KORVEX_ROOT is written into the unit as its environment, so the service sees the installer's
    // root. When the variable is unset, the empty text adds no Environment line.
    const char* root = std::getenv("KORVEX_ROOT");
    std::string root_text = root != nullptr ? root : "";
    if (!program) {
      error = kErrorFileNotFound;
    } else if (!FitsOnOneLine(*program) || !FitsOnOneLine(root_text)) {
      error = kErrorInvalidParameter;
    } else {
      error = WriteFileInFolder(UnitFolder(), UnitName(service),
                                UnitFileText(service, *program, root_text));
    }
    if (error != kErrorSuccess) {
      *failed_step = ServiceManagerStep::kCreateService;
      return error;
    }
    // Enabled, so that a restart of the machine starts the service and its
    // schedule; a failure here leaves a service that starts on demand.
    if (SystemdManagesUnits()) {
      RunSystemctl(L"daemon-reload");
      RunSystemctl(L"enable " + DecodeUtf8(UnitName(service)));
    } else {
      // Without systemctl, the link that systemctl enable would make is placed directly, pointing
      // at the unit file by its absolute path; its result is ignored as well.
      PlaceLink(WantsFolder(), UnitName(service),
                UnitFolder() + "/" + UnitName(service));
    }
    return kErrorSuccess;
  }

  ServiceStartup Startup(const ServiceDefinition& service) override {
    // With the default unit folder, systemctl enable makes its link in this same wants folder, so
    // one check covers both ways of enabling. A missing wants folder means nothing is enabled; any
    // other failure to open it leaves the answer unknown.
    UniqueFd folder(::open(WantsFolder().c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (folder.valid() && ::fstatat(folder.get(), UnitName(service).c_str(),
                                    &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return ServiceStartup::kAtBoot;
    }
    if (!folder.valid() && errno != ENOENT) return ServiceStartup::kUnknown;
    return ServiceStartup::kOnDemand;
  }

  Win32Error DeleteService(const ServiceDefinition& service,
                           ServiceManagerStep* failed_step) override {
    *failed_step = ServiceManagerStep::kNone;
    UniqueFd folder;
    Win32Error error = OpenFolder(UnitFolder(), &folder);
    if (error != kErrorSuccess) {
      *failed_step = ServiceManagerStep::kOpenManager;
      return error;
    }
    const std::string unit = UnitName(service);
    struct stat st;
    if (::fstatat(folder.get(), unit.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return kErrorSuccess;
      *failed_step = ServiceManagerStep::kOpenService;
      return Win32ErrorFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      *failed_step = ServiceManagerStep::kOpenService;
      return kErrorAccessDenied;
    }
    const bool systemd = SystemdManagesUnits();
    if (systemd) {
      RunSystemctl(L"stop " + DecodeUtf8(unit));
      RunSystemctl(L"disable " + DecodeUtf8(unit));
    } else {
      RemoveFileInFolder(WantsFolder(), unit);
    }
    if (::unlinkat(folder.get(), unit.c_str(), 0) != 0 && errno != ENOENT) {
      *failed_step = ServiceManagerStep::kDeleteService;
      return Win32ErrorFromErrno(errno);
    }
    if (systemd) RunSystemctl(L"daemon-reload");
    return kErrorSuccess;
  }
};

}  // namespace

std::string ActivationFileText(const ServiceDefinition& service,
                               std::string_view program,
                               bool via_service_manager) {
  // SystemdService lets the bus hand the start to systemd, which starts the unit instead of the
  // bus running Exec itself; User=root makes the bus start the program as root.
  std::string text = "# Starts " + EncodeUtf8(service.name) +
                     " when a client calls it.\n"
                     "[D-BUS Service]\n"
                     "Name=" +
                     service.bus_name +
                     "\n"
                     "Exec=" +
                     ShellQuoted(program) +
                     "\n"
                     "User=root\n";
  if (via_service_manager) text += "SystemdService=" + UnitName(service) + "\n";
  return text;
}

std::string PolicyFileText(const ServiceDefinition& service) {
  // root may own the name and send anything to it, members of caller_group may call only
  // interface_name and introspection, and everyone else is denied. The bus applies the default
  // context before user and group policies, so those policies win whatever their order in the
  // file. An empty caller_group leaves out the group's policy block.
  const std::string name = XmlEscaped(service.bus_name);
  const std::string interface_name = XmlEscaped(service.interface_name);
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
      "Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <!-- Only root runs " +
      XmlEscaped(EncodeUtf8(service.name)) + "; root and the group " +
      XmlEscaped(service.caller_group) +
      " may call it. -->\n"
      "  <policy user=\"root\">\n"
      "    <allow own=\"" +
      name +
      "\"/>\n"
      "    <allow send_destination=\"" +
      name +
      "\"/>\n"
      "  </policy>\n";
  if (!service.caller_group.empty()) {
    text += "  <policy group=\"" + XmlEscaped(service.caller_group) +
            "\">\n"
            "    <allow send_destination=\"" +
            name + "\" send_interface=\"" + interface_name +
            "\"/>\n"
            "    <allow send_destination=\"" +
            name +
            "\" send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
            "  </policy>\n";
  }
  text +=
      "  <policy context=\"default\">\n"
      "    <deny own=\"" +
      name +
      "\"/>\n"
      "    <deny send_destination=\"" +
      name +
      "\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  return text;
}

std::string UnitFileText(const ServiceDefinition& service,
                         std::string_view program, std::string_view root) {
  // Type=notify makes systemd wait for the READY=1 that the service control sends. The root is
  // quoted as one whole assignment, so a root with a space, such as /srv/a b, gives
  // "KORVEX_ROOT=/srv/a b".
  std::string text =
      "[Unit]\n"
      "Description=" +
      EncodeUtf8(service.name) +
      "\n"
      // It serves its commands on the system bus.
      "Wants=dbus.socket\n"
      "After=dbus.socket\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "BusName=" +
      service.bus_name +
      "\n"
      "ExecStart=" +
      UnitQuoted(program, /*command=*/true) + "\n";
  if (!root.empty()) {
    text += "Environment=" +
            UnitQuoted("KORVEX_ROOT=" + std::string(root), /*command=*/false) +
            "\n";
  }
  // Started with the system, so that the schedule runs after a restart.
  text += "\n[Install]\nWantedBy=" + std::string(kWantedBy) + "\n";
  return text;
}

std::unique_ptr<ServiceInstaller> NewSystemdServiceInstaller() {
  return std::make_unique<SystemdServiceInstaller>();
}

}  // namespace korvex::posix
