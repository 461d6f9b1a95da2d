/*
 * Answers Sessions queries through an SdLogin handle. Session names pass to it through
 * HostNameFromWide and come back through Wide, and its negative errno returns become Win32 errors.
 * Account lookups go through host account records, and the ordinary user id range is read from
 * login.defs on each call. WatchSessionChanges makes a monitor, wraps it in LogindSessionWatch and
 * registers its descriptor with the event loop; each time it is ready, the monitor is flushed and
 * then the callback runs.
 */
#include "platform/posix/logind_sessions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/posix/host_accounts.h"
#include "platform/posix/host_names.h"
#include "platform/posix/login_defs.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

std::wstring Wide(const std::string& text) { return WideNameFromHost(text); }

class LogindSessionWatch : public SessionChangeWatch {
 public:
  LogindSessionWatch(EventLoop& loop, std::unique_ptr<SdLoginMonitor> monitor,
                     std::function<void()> on_change)
      : loop_(loop),
        monitor_(std::move(monitor)),
        on_change_(std::move(on_change)) {}
  ~LogindSessionWatch() override {
    // id_ stays 0 when Start never registered the descriptor, so there is nothing to unwatch.
    if (id_ != 0) loop_.Unwatch(id_);
  }

  Win32Error Start() {
    const int fd = monitor_->Descriptor();
    // Descriptor reports failure as a negative errno.
    if (fd < 0) return Win32ErrorFromErrno(-fd);
    return loop_.WatchDescriptor(
        fd,
        [this] {
          // The monitor is flushed before the callback runs, clearing the readiness that woke the
          // loop.
          monitor_->Flush();
          on_change_();
        },
        &id_);
  }

 private:
  EventLoop& loop_;
  const std::unique_ptr<SdLoginMonitor> monitor_;
  const std::function<void()> on_change_;
  EventLoop::WatchId id_ = 0;
};

class LogindSessions : public Sessions {
 public:
  explicit LogindSessions(std::unique_ptr<SdLogin> login)
      : login_(std::move(login)) {}

  bool SessionManagerRunning() override { return login_->Running(); }

  std::wstring CallerSession() override {
    std::string session;
    // An empty name means the caller has no session or the lookup failed.
    if (login_->OwnSession(&session) < 0) return L"";
    return Wide(session);
  }

  Win32Error GetSessionState(std::wstring_view id,
                             SessionState* state) override {
    std::string text;
    const int result = login_->SessionState(HostNameFromWide(id), &text);
    // sd-login's answer for a session it has no record of.
    if (result == -ENXIO || result == -ENOENT) {
      *state = SessionState::kGone;
      return kErrorSuccess;
    }
    if (result < 0) return Win32ErrorFromErrno(-result);
    *state = text == "closing" ? SessionState::kClosing : SessionState::kOpen;
    return kErrorSuccess;
  }

  std::optional<ConsoleSession> ActiveConsoleSession() override {
    std::string session;
    uid_t uid = 0;
    // Only seat0 is asked; an empty session name means no session is active there.
    if (login_->SeatActive("seat0", &session, &uid) < 0 || session.empty()) {
      return std::nullopt;
    }
    ConsoleSession console{Wide(session), std::nullopt};
    // uid stays empty unless the session's class is user or user-early.
    if (IsUserSession(session)) console.uid = uid;
    return console;
  }

  Win32Error LoggedInUsers(std::vector<LoggedInUser>* users) override {
    users->clear();
    std::vector<uid_t> uids;
    // No logind: no one is logged in.
    if (login_->Uids(&uids) <= 0) return kErrorSuccess;
    for (uid_t uid : uids) {
      std::vector<std::string> sessions;
      // A uid whose sessions cannot be listed is skipped rather than failing the whole call.
      if (login_->UidSessions(uid, &sessions) < 0) continue;
      LoggedInUser user{uid, {}};
      for (const std::string& session : sessions) {
        // Closing sessions are dropped, and a user left with none is not listed at all.
        if (!IsClosing(session)) user.sessions.push_back(Wide(session));
      }
      if (!user.sessions.empty()) users->push_back(std::move(user));
    }
    // Sorting by uid gives the same order whatever order logind reports them in.
    std::sort(users->begin(), users->end(),
              [](const LoggedInUser& a, const LoggedInUser& b) {
                return a.uid < b.uid;
              });
    return kErrorSuccess;
  }
  Win32Error FindUserById(uint32_t uid, UserAccount* account) override {
    HostAccount host;
    if (Win32Error error = LookUpHostAccount(uid, &host)) return error;
    *account = UserAccountOf(host);
    return kErrorSuccess;
  }

  Win32Error FindUserByName(std::wstring_view name,
                            UserAccount* account) override {
    HostAccount host;
    if (Win32Error error = LookUpHostAccount(HostNameFromWide(name), &host)) {
      return error;
    }
    *account = UserAccountOf(host);
    return kErrorSuccess;
  }

  uint32_t ProcessUserId() override { return ::geteuid(); }

  // The file is read again on every call, so edits to it take effect without a restart.
  UserIdRange OrdinaryUserIds() override { return ReadLoginDefsUserIds(); }

  Win32Error DocumentsFolder(uint32_t uid, std::wstring* folder) override {
    HostAccount host;
    if (Win32Error error = LookUpHostAccount(uid, &host)) return error;
    *folder = DocumentsFolderOf(host);
    // An account without a documents folder gives kErrorNotFound.
    return folder->empty() ? kErrorNotFound : kErrorSuccess;
  }

  Win32Error WatchSessionChanges(
      EventLoop& loop, std::function<void()> on_change,
      std::unique_ptr<SessionChangeWatch>* watch) override {
    std::unique_ptr<SdLoginMonitor> monitor;
    if (int error = login_->NewMonitor(&monitor); error < 0) {
      return Win32ErrorFromErrno(-error);
    }
    auto made = std::make_unique<LogindSessionWatch>(loop, std::move(monitor),
                                                     std::move(on_change));
    // When Start fails, `made` is destroyed with id_ still 0 and *watch is left untouched.
    if (Win32Error error = made->Start()) return error;
    *watch = std::move(made);
    return kErrorSuccess;
  }

 private:
  // A session of a person rather than of a login screen or a job.
  bool IsUserSession(const std::string& session) {
    std::string session_class;
    // A class that cannot be read counts as not a user session.
    if (login_->SessionClass(session, &session_class) < 0) return false;
    return session_class == "user" || session_class == "user-early";
  }

  // A session whose user has logged out but whose processes linger.
  bool IsClosing(const std::string& session) {
    std::string state;
    // A state that cannot be read counts as not closing, so the session is kept.
    if (login_->SessionState(session, &state) < 0) return false;
    return state == "closing";
  }

  const std::unique_ptr<SdLogin> login_;
};

}  // namespace

std::unique_ptr<Sessions> NewLogindSessions(std::unique_ptr<SdLogin> login) {
  return std::make_unique<LogindSessions>(std::move(login));
}

std::unique_ptr<Sessions> NewLogindSessions() {
  return NewLogindSessions(NewHostSdLogin());
}

}  // namespace korvex::posix
