/*
 * Answers Sessions queries from plain containers that the test fills, with no locking.
 * WatchSessionChanges records each handler in watches_, keyed by the Watch object it returns. The
 * Watch's destructor removes that entry, so dropping the watch stops its notifications. A Watch
 * holds a reference to its FakeSessions and must be destroyed before it.
 */
#include "platform/testing/fake_sessions.h"

#include <algorithm>

namespace korvex::testing {

class FakeSessions::Watch : public SessionChangeWatch {
 public:
  explicit Watch(FakeSessions& owner) : owner_(owner) {}
  // Erasing by pointer is enough, since each Watch has exactly one entry.
  ~Watch() override { owner_.watches_.erase(this); }

 private:
  FakeSessions& owner_;
};

void FakeSessions::AddUser(const UserAccount& account,
                           std::vector<std::wstring> sessions,
                           std::wstring documents) {
  users_.push_back({account, std::move(sessions), std::move(documents)});
}

void FakeSessions::SetConsole(std::optional<ConsoleSession> console) {
  console_ = std::move(console);
}

void FakeSessions::NotifyChange() {
  // A handler may end its own watch.
  std::vector<std::function<void()>> handlers;
  for (const auto& [watch, handler] : watches_) handlers.push_back(handler);
  for (const auto& handler : handlers) handler();
}

Win32Error FakeSessions::LoggedInUsers(std::vector<LoggedInUser>* users) {
  users->clear();
  for (const User& user : users_) {
    // Users added with no sessions count as not logged in and are left out.
    if (!user.sessions.empty()) {
      users->push_back({user.account.uid, user.sessions});
    }
  }
  // The stable sort keeps AddUser order among entries with the same uid.
  std::stable_sort(users->begin(), users->end(),
                   [](const LoggedInUser& a, const LoggedInUser& b) {
                     return a.uid < b.uid;
                   });
  return kErrorSuccess;
}

Win32Error FakeSessions::FindUserById(uint32_t uid, UserAccount* account) {
  for (const User& user : users_) {
    if (user.account.uid == uid) {
      *account = user.account;
      return kErrorSuccess;
    }
  }
  return kErrorNotFound;
}

Win32Error FakeSessions::FindUserByName(std::wstring_view name,
                                        UserAccount* account) {
  for (const User& user : users_) {
    if (user.account.name == name) {
      *account = user.account;
      return kErrorSuccess;
    }
  }
  return kErrorNotFound;
}

// *state is set to open before the lookup, so an unknown id reports kOpen. A failed query also
// leaves kOpen in *state.
Win32Error FakeSessions::GetSessionState(std::wstring_view id,
                                         SessionState* state) {
  *state = SessionState::kOpen;
  const auto found = states_.find(id);
  if (found == states_.end()) return kErrorSuccess;
  if (found->second.second != kErrorSuccess) return found->second.second;
  *state = found->second.first;
  return kErrorSuccess;
}

// The first user with the uid decides. For example, with no documents folder and home
// "C:\Users\a", the result is "C:\Users\a\Documents". With neither set, the result is
// kErrorNotFound.
Win32Error FakeSessions::DocumentsFolder(uint32_t uid, std::wstring* folder) {
  for (const User& user : users_) {
    if (user.account.uid != uid) continue;
    if (!user.documents.empty()) {
      *folder = user.documents;
    } else if (!user.account.home.empty()) {
      *folder = user.account.home + L"\\Documents";
    } else {
      return kErrorNotFound;
    }
    return kErrorSuccess;
  }
  return kErrorNotFound;
}

// The loop is not used: handlers run only when the test calls NotifyChange.
Win32Error FakeSessions::WatchSessionChanges(
    EventLoop&, std::function<void()> on_change,
    std::unique_ptr<SessionChangeWatch>* watch) {
  auto made = std::make_unique<Watch>(*this);
  watches_[made.get()] = std::move(on_change);
  *watch = std::move(made);
  return kErrorSuccess;
}

}  // namespace korvex::testing
