/*
 * Keeps simulated login state in two small files of the root's run/ folder (the console session
 * and the users list) and answers the Sessions interface from them, falling back to host account
 * lookups when the users file lists no match. Writers replace a file whole through a temporary;
 * readers treat a missing file or a missing run/ as empty state. WatchSessionChanges watches run/
 * with inotify and registers that descriptor with the caller's event loop, where
 * SimulatedSessionWatch drains events and calls the handler. A watch must be destroyed before its
 * loop, since its destructor unwatches through the stored loop reference.
 */
#include "platform/posix/simulated_sessions.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/posix/host_accounts.h"
#include "platform/posix/host_names.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/login_defs.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::posix {
namespace {

// Read limits handed to ReadSmallFileAt: the console file holds one number and a newline, while
// the users file may reach 1 MiB.
constexpr size_t kMaxConsoleBytes = 64;
constexpr size_t kMaxUsersBytes = 1 << 20;

// run/ under the machine root, made when `create` is set.
Win32Error OpenRunFolder(bool create, UniqueFd* run) {
  const std::filesystem::path root = KorvexRoot();
  if (create) {
    // A failure to create the root is ignored here; opening it on the next line reports any real
    // failure.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
  }
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return Win32ErrorFromErrno(errno);
  if (create) {
    // run/ is made relative to the root descriptor, so it lands in the folder just opened.
    if (Win32Error error = EnsureFolderAt(root_fd.get(), "run")) return error;
  }
  *run = OpenFolderAt(root_fd.get(), "run");
  if (!run->valid()) {
    // ENOENT becomes kErrorFileNotFound so readers can take a missing run/ as no state at all.
    return errno == ENOENT ? kErrorFileNotFound : Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

// A file of run/; kErrorFileNotFound when it or run/ is missing.
Win32Error ReadRunFile(const char* name, size_t limit, std::string* text) {
  UniqueFd run;
  if (Win32Error error = OpenRunFolder(false, &run)) return error;
  const Win32Error error = ReadSmallFileAt(run.get(), name, limit, text);
  // ReadSmallFileAt reports a missing file as kErrorPathNotFound; converting it lets callers test
  // one code for both a missing run/ and a missing file.
  return error == kErrorPathNotFound ? kErrorFileNotFound : error;
}

Win32Error ReplaceRunFile(const char* name, std::string_view text) {
  UniqueFd run;
  if (Win32Error error = OpenRunFolder(true, &run)) return error;
  // A temporary of its own per writer, so that two writers never mix.
  const std::string temp =
      std::string(name) + ".tmp." + std::to_string(::getpid());
  // For a writer with pid 4242 the temporary is "<name>.tmp.4242", then ReplaceFileAt puts it in
  // place of name.
  return ReplaceFileAt(run.get(), name, temp.c_str(), text);
}

std::wstring SessionText(uint32_t id) {
  return std::to_wstring(static_cast<unsigned long>(id));
}

class SimulatedSessionWatch : public SessionChangeWatch {
 public:
  SimulatedSessionWatch(EventLoop& loop, UniqueFd inotify,
                        std::function<void()> on_change)
      : loop_(loop),
        inotify_(std::move(inotify)),
        on_change_(std::move(on_change)) {}
  ~SimulatedSessionWatch() override {
    // id_ stays 0 until Start succeeds, so a watch whose Start failed unwatches nothing.
    if (id_ != 0) loop_.Unwatch(id_);
  }

  Win32Error Start() {
    return loop_.WatchDescriptor(
        inotify_.get(), [this] { OnReadable(); }, &id_);
  }

 private:
  // Reads every event queued; calls the handler once when one of them is
  // about the console or the users (other run files come and go often).
  void OnReadable() {
    bool changed = false;
    // Each inotify record is a header followed by len bytes of NUL-padded name; copying the header
    // out with memcpy avoids reading it in place at an arbitrary offset.
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      // The descriptor is non-blocking, so once the queue is drained read fails with EAGAIN and
      // the loop ends; only EINTR retries.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        struct inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        const std::string_view file(
            name, event.len == 0 ? 0 : ::strnlen(name, event.len));
        // IN_Q_OVERFLOW means events were lost and IN_IGNORED means the watch was removed; either
        // way which files changed is unknown, so it counts as a change.
        if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0 ||
            file == kSimulatedConsoleFile || file == kSimulatedUsersFile) {
          changed = true;
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    // Called at most once per readable wake-up, however many events matched.
    if (changed) on_change_();
  }

  EventLoop& loop_;
  const UniqueFd inotify_;
  const std::function<void()> on_change_;
  EventLoop::WatchId id_ = 0;
};

class SimulatedSessions : public Sessions {
 public:
  explicit SimulatedSessions(std::string_view caller) {
    uint32_t id = 0;
    // caller_ stays empty when the caller string does not parse; otherwise it is rebuilt from the
    // parsed number by SessionText.
    if (ParseSimulatedSessionId(caller, &id)) caller_ = SessionText(id);
  }

  std::wstring CallerSession() override { return caller_; }

  // The simulated sessions need no manager: run/ stands for it.
  bool SessionManagerRunning() override { return true; }

  // A simulated session lasts as long as the processes given its number;
  // they end by a signal, as at the end of a real session.
  Win32Error GetSessionState(std::wstring_view id,
                             SessionState* state) override {
    uint32_t number = 0;
    *state = ParseSimulatedSessionId(EncodeUtf8(id), &number)
                 ? SessionState::kOpen
                 : SessionState::kGone;
    return kErrorSuccess;
  }

  std::optional<ConsoleSession> ActiveConsoleSession() override {
    uint32_t id = 0;
    // An id of 0 or an unreadable console file both mean there is no console session.
    if (ReadSimulatedConsoleSession(&id) != kErrorSuccess || id == 0) {
      return std::nullopt;
    }
    ConsoleSession session{SessionText(id), std::nullopt};
    std::vector<SimulatedUser> users;
    std::string reason;
    // Read errors are ignored: the session is returned without a uid. When several users list the
    // id, the last one in the file wins.
    ReadSimulatedUsers(&users, &reason);
    for (const SimulatedUser& user : users) {
      if (std::find(user.sessions.begin(), user.sessions.end(), id) !=
          user.sessions.end()) {
        session.uid = user.uid;
      }
    }
    return session;
  }

  Win32Error LoggedInUsers(std::vector<LoggedInUser>* logged_in) override {
    logged_in->clear();
    std::vector<SimulatedUser> users;
    std::string reason;
    // Unlike ActiveConsoleSession, an unreadable users file fails this call.
    if (Win32Error error = ReadSimulatedUsers(&users, &reason)) return error;
    for (const SimulatedUser& user : users) {
      if (user.sessions.empty()) continue;
      LoggedInUser entry{user.uid, {}};
      for (uint32_t id : user.sessions) {
        entry.sessions.push_back(SessionText(id));
      }
      logged_in->push_back(std::move(entry));
    }
    // Sorted by uid so the result does not depend on the order of the users file.
    std::sort(logged_in->begin(), logged_in->end(),
              [](const LoggedInUser& a, const LoggedInUser& b) {
                return a.uid < b.uid;
              });
    return kErrorSuccess;
  }

  Win32Error FindUserById(uint32_t uid, UserAccount* account) override {
    HostAccount host;
    if (Win32Error error = FindAccount(
            [uid](const SimulatedUser& user) { return user.uid == uid; },
            [uid](HostAccount* found) { return LookUpHostAccount(uid, found); },
            &host)) {
      return error;
    }
    *account = UserAccountOf(host);
    return kErrorSuccess;
  }

  Win32Error FindUserByName(std::wstring_view name,
                            UserAccount* account) override {
    const std::string host_name = HostNameFromWide(name);
    HostAccount host;
    if (Win32Error error = FindAccount(
            [&](const SimulatedUser& user) { return user.name == host_name; },
            [&](HostAccount* found) {
              return LookUpHostAccount(host_name, found);
            },
            &host)) {
      return error;
    }
    *account = UserAccountOf(host);
    return kErrorSuccess;
  }

  uint32_t ProcessUserId() override { return ::geteuid(); }

  UserIdRange OrdinaryUserIds() override { return ReadLoginDefsUserIds(); }

  Win32Error DocumentsFolder(uint32_t uid, std::wstring* folder) override {
    HostAccount host;
    if (Win32Error error = FindAccount(
            [uid](const SimulatedUser& user) { return user.uid == uid; },
            [uid](HostAccount* found) { return LookUpHostAccount(uid, found); },
            &host)) {
      return error;
    }
    *folder = DocumentsFolderOf(host);
    // An account whose documents folder comes out empty is reported as kErrorNotFound.
    return folder->empty() ? kErrorNotFound : kErrorSuccess;
  }

  Win32Error WatchSessionChanges(
      EventLoop& loop, std::function<void()> on_change,
      std::unique_ptr<SessionChangeWatch>* watch) override {
    UniqueFd run;
    if (Win32Error error = OpenRunFolder(true, &run)) return error;
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return Win32ErrorFromErrno(errno);
    // The folder itself, through its descriptor, so that a link put in
    // place of run/ since it was opened is not what is watched.
    const std::string path = "/proc/self/fd/" + std::to_string(run.get());
    if (::inotify_add_watch(inotify.get(), path.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                IN_DELETE | IN_ONLYDIR) < 0) {
      return Win32ErrorFromErrno(errno);
    }
    auto made = std::make_unique<SimulatedSessionWatch>(
        loop, std::move(inotify), std::move(on_change));
    // If registration fails, made is destroyed with id_ still 0, which also closes the inotify
    // descriptor.
    if (Win32Error error = made->Start()) return error;
    *watch = std::move(made);
    return kErrorSuccess;
  }

 private:
  // The account from the users file when it lists one that `matches`, else
  // from the host.
  template <typename Matches, typename HostLookup>
  Win32Error FindAccount(Matches matches, HostLookup host_lookup,
                         HostAccount* account) {
    std::vector<SimulatedUser> users;
    std::string reason;
    // A users file that cannot be read or parsed is skipped, and the host lookup decides.
    ReadSimulatedUsers(&users, &reason);
    for (const SimulatedUser& user : users) {
      if (matches(user)) {
        *account = HostAccount{user.name, user.uid, user.home};
        return kErrorSuccess;
      }
    }
    return host_lookup(account);
  }

  std::wstring caller_;
};

}  // namespace

std::unique_ptr<Sessions> NewSimulatedSessions(
    std::string_view caller_session) {
  return std::make_unique<SimulatedSessions>(caller_session);
}

Win32Error WriteSimulatedConsoleSession(uint32_t id) {
  return ReplaceRunFile(kSimulatedConsoleFile, std::to_string(id) + "\n");
}

Win32Error ReadSimulatedConsoleSession(uint32_t* id) {
  *id = 0;
  std::string text;
  const Win32Error error =
      ReadRunFile(kSimulatedConsoleFile, kMaxConsoleBytes, &text);
  // No console file means no console session, which is not an error.
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  std::string_view number(text);
  // One trailing newline is stripped, matching what WriteSimulatedConsoleSession writes.
  if (number.ends_with('\n')) number.remove_suffix(1);
  // "0" is accepted as no console session and returns success with id 0.
  if (number == "0") return kErrorSuccess;
  if (ParseSimulatedSessionId(number, id)) return kErrorSuccess;
  *id = 0;
  // Any other text leaves id 0 and reports the file as malformed.
  return kErrorInvalidData;
}

Win32Error WriteSimulatedUsers(const std::vector<SimulatedUser>& users) {
  return ReplaceRunFile(kSimulatedUsersFile, FormatSimulatedUsers(users));
}

Win32Error ReadSimulatedUsers(std::vector<SimulatedUser>* users,
                              std::string* reason) {
  users->clear();
  std::string text;
  const Win32Error error =
      ReadRunFile(kSimulatedUsersFile, kMaxUsersBytes, &text);
  // A missing users file means no users, returned as success with an empty list.
  if (error == kErrorFileNotFound) return kErrorSuccess;
  if (error != kErrorSuccess) return error;
  return ParseSimulatedUsers(text, users, reason);
}

}  // namespace korvex::posix
