// A Sessions double whose console, users and accounts a test sets: no
// file, no session manager. Watches run their handlers when the test calls
// NotifyChange. Meant for one thread.
#ifndef KORVEX_PLATFORM_TESTING_FAKE_SESSIONS_H_
#define KORVEX_PLATFORM_TESTING_FAKE_SESSIONS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sessions.h"

namespace korvex::testing {

class FakeSessions final : public Sessions {
 public:
  // An account, the sessions it is logged in with (none: not logged in)
  // and its documents folder (empty: "Documents" in its home).
  void AddUser(const UserAccount& account,
               std::vector<std::wstring> sessions = {},
               std::wstring documents = L"");
  // The session `id` gets the console, with the user who holds it (none
  // for a login screen); nullopt: no session has it.
  void SetConsole(std::optional<ConsoleSession> console);
  void SetCallerSession(std::wstring id) { caller_ = std::move(id); }
  // Whether a session manager runs (it does unless told).
  void SetManagerRunning(bool running) { manager_running_ = running; }
  // The state of session `id` (open unless told), or the error its query
  // gives.
  void SetSessionState(std::wstring id, SessionState state) {
    states_[std::move(id)] = {state, kErrorSuccess};
  }
  void FailSessionState(std::wstring id, Win32Error error) {
    states_[std::move(id)] = {SessionState::kOpen, error};
  }
  void SetProcessUserId(uint32_t uid) { process_uid_ = uid; }
  void SetOrdinaryUserIds(UserIdRange range) { range_ = range; }
  // Runs the handlers of the watches that are live.
  void NotifyChange();

  bool SessionManagerRunning() override { return manager_running_; }
  std::wstring CallerSession() override { return caller_; }
  Win32Error GetSessionState(std::wstring_view id,
                             SessionState* state) override;
  std::optional<ConsoleSession> ActiveConsoleSession() override {
    return console_;
  }
  Win32Error LoggedInUsers(std::vector<LoggedInUser>* users) override;
  Win32Error FindUserById(uint32_t uid, UserAccount* account) override;
  Win32Error FindUserByName(std::wstring_view name,
                            UserAccount* account) override;
  uint32_t ProcessUserId() override { return process_uid_; }
  UserIdRange OrdinaryUserIds() override { return range_; }
  Win32Error DocumentsFolder(uint32_t uid, std::wstring* folder) override;
  Win32Error WatchSessionChanges(
      EventLoop& loop, std::function<void()> on_change,
      std::unique_ptr<SessionChangeWatch>* watch) override;

 private:
  struct User {
    UserAccount account;
    std::vector<std::wstring> sessions;
    std::wstring documents;
  };
  class Watch;

  std::vector<User> users_;
  std::optional<ConsoleSession> console_;
  std::wstring caller_;
  bool manager_running_ = true;
  std::map<std::wstring, std::pair<SessionState, Win32Error>, std::less<>>
      states_;
  uint32_t process_uid_ = 0;
  UserIdRange range_;
  std::map<Watch*, std::function<void()>> watches_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_FAKE_SESSIONS_H_
