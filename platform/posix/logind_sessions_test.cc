#include "platform/posix/logind_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/posix/epoll_event_loop.h"

namespace korvex::posix {
namespace {

// These hold with or without a logind on the machine: without one, no
// session has the console and no one is logged in.
TEST(LogindSessionsTest, AnswersConsistentlyWithOrWithoutLogind) {
  auto sessions = NewLogindSessions();
  const bool logind = std::filesystem::exists("/run/systemd/seats/seat0");
  std::vector<LoggedInUser> users{{1, {L"stale"}}};
  ASSERT_EQ(sessions->LoggedInUsers(&users), kErrorSuccess);
  EXPECT_TRUE(std::is_sorted(users.begin(), users.end(),
                             [](const LoggedInUser& a, const LoggedInUser& b) {
                               return a.uid < b.uid;
                             }));
  for (const LoggedInUser& user : users) EXPECT_FALSE(user.sessions.empty());
  const std::optional<ConsoleSession> console =
      sessions->ActiveConsoleSession();
  if (!logind) {
    EXPECT_EQ(console, std::nullopt);
    EXPECT_TRUE(users.empty());
  }
  if (console && console->uid) {
    // The person at the console is logged in with that session.
    auto user = std::find_if(
        users.begin(), users.end(),
        [&](const LoggedInUser& entry) { return entry.uid == *console->uid; });
    ASSERT_NE(user, users.end());
    EXPECT_NE(
        std::find(user->sessions.begin(), user->sessions.end(), console->id),
        user->sessions.end());
  }
  sessions->CallerSession();  // any answer, but no failure
}

TEST(LogindSessionsTest, FindsTheHostsAccounts) {
  auto sessions = NewLogindSessions();
  UserAccount root;
  ASSERT_EQ(sessions->FindUserById(0, &root), kErrorSuccess);
  EXPECT_EQ(root.name, L"root");
  UserAccount by_name;
  ASSERT_EQ(sessions->FindUserByName(L"root", &by_name), kErrorSuccess);
  EXPECT_EQ(by_name, root);
  EXPECT_EQ(sessions->FindUserById(4000000000u, &by_name), kErrorNotFound);
  EXPECT_EQ(sessions->FindUserByName(L"no-such-user-here", &by_name),
            kErrorNotFound);
  EXPECT_EQ(sessions->ProcessUserId(), ::geteuid());
  const UserIdRange range = sessions->OrdinaryUserIds();
  EXPECT_LE(range.first, range.last);
  std::wstring folder;
  EXPECT_EQ(sessions->DocumentsFolder(4000000000u, &folder), kErrorNotFound);
}

TEST(LogindSessionsTest, AWatchStartsOrFailsWithACode) {
  auto sessions = NewLogindSessions();
  auto loop = NewEpollEventLoop();
  std::unique_ptr<SessionChangeWatch> watch;
  const Win32Error error = sessions->WatchSessionChanges(
      *loop, [] {}, &watch);
  EXPECT_EQ(error == kErrorSuccess, watch != nullptr);
  watch.reset();  // ends cleanly on the loop's thread
}

}  // namespace
}  // namespace korvex::posix
