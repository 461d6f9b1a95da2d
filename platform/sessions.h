// The sessions and users of the host: which session has the console, who
// is logged in with how many sessions, the accounts with their homes and
// documents folders, and a watch that tells when any of it changed. It
// stands for the terminal-services session functions, the profile list
// and the shell's per-user folders.
//
// Paths are in the namespace's form ("Z:\home\ann"); session ids are
// opaque texts ("2", "c1"). Every failure is soft: a host without a
// session manager has no console session and no one logged in, and the
// accounts are still found.
//
// The host's implementations may be called from any thread; a watch
// belongs to the thread of its loop.
#ifndef KORVEX_PLATFORM_SESSIONS_H_
#define KORVEX_PLATFORM_SESSIONS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/win32_error.h"

namespace korvex {

struct UserAccount {
  std::wstring name;
  uint32_t uid = 0;
  // The home folder in namespace form; empty when the account has none
  // that the namespace can show.
  std::wstring home;

  friend bool operator==(const UserAccount&, const UserAccount&) = default;
};

struct ConsoleSession {
  std::wstring id;
  // The person at the console; none while a login screen has it.
  std::optional<uint32_t> uid;

  friend bool operator==(const ConsoleSession&,
                         const ConsoleSession&) = default;
};

// A user with at least one session that is still in use (a session whose
// user has logged out but whose processes linger is not counted).
struct LoggedInUser {
  uint32_t uid = 0;
  std::vector<std::wstring> sessions;

  friend bool operator==(const LoggedInUser&, const LoggedInUser&) = default;
};

// The user ids of ordinary (human) accounts; the others are the system's.
struct UserIdRange {
  uint32_t first = 1000;
  uint32_t last = 60000;

  bool Contains(uint32_t uid) const { return uid >= first && uid <= last; }
  friend bool operator==(const UserIdRange&, const UserIdRange&) = default;
};

// What the session manager says of one session.
enum class SessionState {
  kOpen,     // in use, at the console or not
  kClosing,  // its user logged out; processes may linger
  kGone,     // ended, or never known
};

// Ends the change notifications when destroyed (on the loop's thread).
class SessionChangeWatch {
 public:
  virtual ~SessionChangeWatch() = default;
};

class Sessions {
 public:
  virtual ~Sessions() = default;

  // The session this process belongs to; empty for a process outside any
  // session (a service, a timer job).
  virtual std::wstring CallerSession() = 0;

  // Whether a session manager runs at all. Without one no process has a
  // session and no session has the console.
  virtual bool SessionManagerRunning() = 0;

  // The state of session `id`. An error when the manager runs but cannot
  // tell (the session's record cannot be read).
  virtual Win32Error GetSessionState(std::wstring_view id,
                                     SessionState* state) = 0;

  // The session that has the console; nullopt when none has.
  virtual std::optional<ConsoleSession> ActiveConsoleSession() = 0;

  // The users logged in, in uid order, each with its sessions. None is
  // success with an empty list.
  virtual Win32Error LoggedInUsers(std::vector<LoggedInUser>* users) = 0;

  // The account of a user id or name: kErrorNotFound when there is none.
  virtual Win32Error FindUserById(uint32_t uid, UserAccount* account) = 0;
  virtual Win32Error FindUserByName(std::wstring_view name,
                                    UserAccount* account) = 0;

  // The user id this process acts as.
  virtual uint32_t ProcessUserId() = 0;

  // The ids of ordinary users.
  virtual UserIdRange OrdinaryUserIds() = 0;

  // The documents folder of a user, in namespace form: what the user's
  // folder settings name, else "Documents" in the home. kErrorNotFound
  // for an unknown user or one without a home.
  virtual Win32Error DocumentsFolder(uint32_t uid, std::wstring* folder) = 0;

  // Runs `on_change` on `loop`'s thread whenever the console may have
  // moved or a session may have begun or ended, until the watch is
  // destroyed; the handler asks again for what it needs. A call without a
  // change can happen. Call it on the loop's thread.
  virtual Win32Error WatchSessionChanges(
      EventLoop& loop, std::function<void()> on_change,
      std::unique_ptr<SessionChangeWatch>* watch) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SESSIONS_H_
