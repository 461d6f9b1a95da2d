#include "platform/posix/logind_sessions.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/posix/host_accounts.h"
#include "platform/posix/host_names.h"
#include "platform/posix/login_defs.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// Owns what sd-login hands out with malloc.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

struct FreeTextList {
  void operator()(char** list) const {
    if (list == nullptr) return;
    for (char** item = list; *item != nullptr; ++item) std::free(*item);
    std::free(list);
  }
};
using OwnedTextList = std::unique_ptr<char*, FreeTextList>;

struct FreeUids {
  void operator()(uid_t* uids) const { std::free(uids); }
};

std::wstring Wide(const char* text) {
  return text == nullptr ? L"" : WideNameFromHost(text);
}

// A session of a person rather than of a login screen or a job.
bool IsUserSession(const char* session) {
  char* raw = nullptr;
  if (sd_session_get_class(session, &raw) < 0) return false;
  OwnedText session_class(raw);
  const std::string_view name(session_class.get());
  return name == "user" || name == "user-early";
}

// A session whose user has logged out but whose processes linger.
bool IsClosing(const char* session) {
  char* raw = nullptr;
  if (sd_session_get_state(session, &raw) < 0) return false;
  OwnedText state(raw);
  return std::string_view(state.get()) == "closing";
}

class LogindSessionWatch : public SessionChangeWatch {
 public:
  LogindSessionWatch(EventLoop& loop, sd_login_monitor* monitor,
                     std::function<void()> on_change)
      : loop_(loop), monitor_(monitor), on_change_(std::move(on_change)) {}
  ~LogindSessionWatch() override {
    if (id_ != 0) loop_.Unwatch(id_);
    sd_login_monitor_unref(monitor_);
  }

  Win32Error Start() {
    const int fd = sd_login_monitor_get_fd(monitor_);
    if (fd < 0) return Win32ErrorFromErrno(-fd);
    return loop_.WatchDescriptor(
        fd,
        [this] {
          sd_login_monitor_flush(monitor_);
          on_change_();
        },
        &id_);
  }

 private:
  EventLoop& loop_;
  sd_login_monitor* const monitor_;
  const std::function<void()> on_change_;
  EventLoop::WatchId id_ = 0;
};

class LogindSessions : public Sessions {
 public:
  std::wstring CallerSession() override {
    char* raw = nullptr;
    if (sd_pid_get_session(0, &raw) < 0) return L"";
    OwnedText session(raw);
    return Wide(session.get());
  }

  std::optional<ConsoleSession> ActiveConsoleSession() override {
    char* raw = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &raw, &uid) < 0 || raw == nullptr) {
      return std::nullopt;
    }
    OwnedText session(raw);
    ConsoleSession console{Wide(session.get()), std::nullopt};
    if (IsUserSession(session.get())) console.uid = uid;
    return console;
  }

  Win32Error LoggedInUsers(std::vector<LoggedInUser>* users) override {
    users->clear();
    uid_t* raw = nullptr;
    const int count = sd_get_uids(&raw);
    std::unique_ptr<uid_t, FreeUids> uids(raw);
    // No logind: no one is logged in.
    if (count <= 0) return kErrorSuccess;
    for (int i = 0; i < count; ++i) {
      char** raw_sessions = nullptr;
      if (sd_uid_get_sessions(uids.get()[i], 0, &raw_sessions) < 0) continue;
      OwnedTextList sessions(raw_sessions);
      LoggedInUser user{uids.get()[i], {}};
      for (char** session = sessions.get();
           session != nullptr && *session != nullptr; ++session) {
        if (!IsClosing(*session)) user.sessions.push_back(Wide(*session));
      }
      if (!user.sessions.empty()) users->push_back(std::move(user));
    }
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

  UserIdRange OrdinaryUserIds() override { return ReadLoginDefsUserIds(); }

  Win32Error DocumentsFolder(uint32_t uid, std::wstring* folder) override {
    HostAccount host;
    if (Win32Error error = LookUpHostAccount(uid, &host)) return error;
    *folder = DocumentsFolderOf(host);
    return folder->empty() ? kErrorNotFound : kErrorSuccess;
  }

  Win32Error WatchSessionChanges(
      EventLoop& loop, std::function<void()> on_change,
      std::unique_ptr<SessionChangeWatch>* watch) override {
    sd_login_monitor* monitor = nullptr;
    // All of logind's categories: seats (the console), sessions, users.
    if (int error = sd_login_monitor_new(nullptr, &monitor); error < 0) {
      return Win32ErrorFromErrno(-error);
    }
    auto made = std::make_unique<LogindSessionWatch>(loop, monitor,
                                                     std::move(on_change));
    if (Win32Error error = made->Start()) return error;
    *watch = std::move(made);
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<Sessions> NewLogindSessions() {
  return std::make_unique<LogindSessions>();
}

}  // namespace korvex::posix
