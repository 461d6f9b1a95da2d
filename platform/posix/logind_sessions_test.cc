/*
 * Tests the logind-backed Sessions two ways. Against the machine's own sd-login, only consistency
 * is checked, since logind may or may not run. Against FakeSdLogin, a test sets the fake's public
 * fields before each call to steer every answer. LogindOverFakeTest hands ownership of the fake to
 * NewLogindSessions but keeps a raw pointer, so later edits to the fake's fields reach the object
 * under test. The watch test pairs an eventfd, used as the monitor's descriptor, with an epoll
 * loop: one write makes the loop run the change handler once.
 */
#include "platform/posix/logind_sessions.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/epoll_event_loop.h"

namespace korvex::posix {
namespace {

// These hold with or without a logind on the machine: without one, no
// session has the console and no one is logged in.
TEST(LogindSessionsTest, AnswersConsistentlyWithOrWithoutLogind) {
  auto sessions = NewLogindSessions();
  // Whether seat0's runtime folder exists decides if the no-logind expectations below apply; with
  // logind running, only the consistency checks hold.
  const bool logind = std::filesystem::exists("/run/systemd/seats/seat0");
  // Pre-filled with an entry, so that without logind the empty result shows the old contents were
  // dropped rather than kept.
  std::vector<LoggedInUser> users{{1, {L"stale"}}};
  ASSERT_EQ(sessions->LoggedInUsers(&users), kErrorSuccess);
  // The users come back ordered by uid.
  EXPECT_TRUE(std::is_sorted(users.begin(), users.end(),
                             [](const LoggedInUser& a, const LoggedInUser& b) {
                               return a.uid < b.uid;
                             }));
  // Every listed user has at least one session.
  for (const LoggedInUser& user : users) EXPECT_FALSE(user.sessions.empty());
  const std::optional<ConsoleSession> console =
      sessions->ActiveConsoleSession();
  if (!logind) {
    EXPECT_EQ(console, std::nullopt);
    EXPECT_TRUE(users.empty());
  }
  // Only a console with a known uid is cross-checked; a greeter's console has no uid, as the fake
  // tests below show.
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
  // An id the test takes to have no account. by_name is reused as the output, and its content
  // after a failure is not checked.
  EXPECT_EQ(sessions->FindUserById(4000000000u, &by_name), kErrorNotFound);
  EXPECT_EQ(sessions->FindUserByName(L"no-such-user-here", &by_name),
            kErrorNotFound);
  // The process's user is the effective uid, not the real one.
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
  // The watch pointer is set exactly when the call succeeds; either outcome passes, because logind
  // may be absent.
  EXPECT_EQ(error == kErrorSuccess, watch != nullptr);
  watch.reset();  // ends cleanly on the loop's thread
}

// A logind of the test's making: sessions with a state and a class, the
// active session of seat0, and a monitor descriptor the test makes
// readable.
class FakeSdLogin final : public SdLogin {
 public:
  // One session's record as the fake reports it. SessionState hands back `state` even when
  // state_result makes the query fail.
  struct Session {
    int state_result = 0;  // a negative errno: the query fails
    std::string state = "online";
    std::string session_class = "user";
  };

  bool running = true;
  // OwnSession's return value; a negative errno such as -ENODATA makes the process belong to no
  // session.
  int own_result = 0;
  std::string own;
  std::string active;  // empty: the seat has no active session
  // The uid that SeatActive reports with the active session; ActiveConsoleSession's expected 1000
  // comes from here.
  uid_t active_uid = 1000;
  std::map<std::string, Session> sessions;
  // Stays -1 until a test opens an eventfd; the fake monitor returns it as is and never closes it.
  int monitor_fd = -1;
  // Counts Flush calls, so a test can see the pending change was drained.
  int flushes = 0;

  bool Running() override { return running; }
  int OwnSession(std::string* session) override {
    *session = own;
    return own_result;
  }
  int SeatActive(const std::string& seat, std::string* session,
                 uid_t* uid) override {
    // Only seat0 can have an active session, and only when `active` is non-empty; otherwise
    // -ENXIO, as for a seat with none.
    if (seat != "seat0" || active.empty()) return -ENXIO;
    *session = active;
    *uid = active_uid;
    return 0;
  }
  int SessionState(const std::string& session, std::string* state) override {
    auto found = sessions.find(session);
    // A session the fake does not hold answers -ENXIO, which the code under test reads as a
    // session that is gone.
    if (found == sessions.end()) return -ENXIO;
    *state = found->second.state;
    return found->second.state_result;
  }
  int SessionClass(const std::string& session,
                   std::string* session_class) override {
    auto found = sessions.find(session);
    if (found == sessions.end()) return -ENXIO;
    *session_class = found->second.session_class;
    return 0;
  }
  // Both listings always come back empty.
  int Uids(std::vector<uid_t>* uids) override {
    uids->clear();
    return 0;
  }
  int UidSessions(uid_t, std::vector<std::string>* list) override {
    list->clear();
    return 0;
  }
  int NewMonitor(std::unique_ptr<SdLoginMonitor>* monitor) override;
};

class FakeSdLoginMonitor final : public SdLoginMonitor {
 public:
  // Refers to the fake login instead of copying its fields, so the descriptor is read at each
  // call. The login must outlive the monitor.
  explicit FakeSdLoginMonitor(FakeSdLogin& login) : login_(login) {}
  int Descriptor() override { return login_.monitor_fd; }
  void Flush() override {
    // Reading the eventfd's 8-byte counter resets it to zero, so the descriptor stops being
    // readable. When nothing is pending, the non-blocking read fails with EAGAIN and the result is
    // ignored.
    uint64_t value = 0;
    [[maybe_unused]] ssize_t got =
        ::read(login_.monitor_fd, &value, sizeof value);
    ++login_.flushes;
  }

 private:
  FakeSdLogin& login_;
};

// Defined after FakeSdLoginMonitor is complete, because it constructs one.
int FakeSdLogin::NewMonitor(std::unique_ptr<SdLoginMonitor>* monitor) {
  *monitor = std::make_unique<FakeSdLoginMonitor>(*this);
  return 0;
}

class LogindOverFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto login = std::make_unique<FakeSdLogin>();
    // The raw pointer is taken before the move; it stays valid while sessions_ owns the fake.
    login_ = login.get();
    sessions_ = NewLogindSessions(std::move(login));
  }

  FakeSdLogin* login_ = nullptr;
  std::unique_ptr<Sessions> sessions_;
};

TEST_F(LogindOverFakeTest, OwnSessionAndWhetherLogindRuns) {
  login_->own = "c7";
  EXPECT_EQ(sessions_->CallerSession(), L"c7");
  EXPECT_TRUE(sessions_->SessionManagerRunning());
  // A process outside any session (a service, a container).
  login_->own_result = -ENODATA;
  EXPECT_EQ(sessions_->CallerSession(), L"");
  login_->running = false;
  EXPECT_FALSE(sessions_->SessionManagerRunning());
}

TEST_F(LogindOverFakeTest, SessionStates) {
  struct Case {
    const char* what;
    bool known;
    FakeSdLogin::Session session;
    Win32Error error;
    SessionState state;
  };
  // "active" and "online" both count as open, and "closing" as closing. A session unknown to
  // logind (-ENXIO) is gone, with success. A failed state query returns its errno translated, here
  // -EACCES to kErrorAccessDenied.
  const Case cases[] = {
      {"active",
       true,
       {0, "active", "user"},
       kErrorSuccess,
       SessionState::kOpen},
      {"online",
       true,
       {0, "online", "user"},
       kErrorSuccess,
       SessionState::kOpen},
      {"closing",
       true,
       {0, "closing", "user"},
       kErrorSuccess,
       SessionState::kClosing},
      {"gone", false, {}, kErrorSuccess, SessionState::kGone},
      // logind runs but its record of the session cannot be read.
      {"unreadable",
       true,
       {-EACCES, "", "user"},
       kErrorAccessDenied,
       SessionState::kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared every round, so the "gone" case finds no session "5".
    login_->sessions.clear();
    if (c.known) login_->sessions["5"] = c.session;
    // The state is only compared when the call succeeds.
    SessionState state = SessionState::kOpen;
    EXPECT_EQ(sessions_->GetSessionState(L"5", &state), c.error);
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(state, c.state);
    }
  }
}

TEST_F(LogindOverFakeTest, ConsoleIsTheActiveSessionOfSeat0) {
  // `active` starts empty, so SeatActive fails and no session has the console.
  EXPECT_EQ(sessions_->ActiveConsoleSession(), std::nullopt);
  login_->active = "3";
  login_->sessions["3"] = {0, "active", "user"};
  EXPECT_EQ(sessions_->ActiveConsoleSession(), (ConsoleSession{L"3", 1000u}));
  // A login screen has the console: no one sits there.
  login_->sessions["3"].session_class = "greeter";
  EXPECT_EQ(sessions_->ActiveConsoleSession(),
            (ConsoleSession{L"3", std::nullopt}));
}

TEST_F(LogindOverFakeTest, TheWatchRunsOnTheMonitorsDescriptor) {
  // Non-blocking, so Flush's read returns instead of waiting when the counter is already zero.
  login_->monitor_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(login_->monitor_fd, 0);
  auto loop = NewEpollEventLoop();
  int changes = 0;
  std::unique_ptr<SessionChangeWatch> watch;
  ASSERT_EQ(sessions_->WatchSessionChanges(
                *loop,
                [&] {
                  ++changes;
                  // Quitting with 0 makes Run return after the first change.
                  loop->Quit(0);
                },
                &watch),
            kErrorSuccess);
  const uint64_t one = 1;
  // Adding 1 to the eventfd counter makes the descriptor readable, which wakes the loop.
  ASSERT_EQ(::write(login_->monitor_fd, &one, sizeof one),
            static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(loop->Run(), 0);
  EXPECT_EQ(changes, 1);
  // The change was taken from the descriptor before the handler ran.
  EXPECT_EQ(login_->flushes, 1);
  // The watch is dropped before the descriptor is closed, so it never refers to a closed
  // descriptor.
  watch.reset();
  ::close(login_->monitor_fd);
}

}  // namespace
}  // namespace korvex::posix
