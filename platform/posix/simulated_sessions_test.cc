/*
 * Tests the simulated sessions backend against files written under root_: the console read from
 * run/console, users and sessions from run/users with the host's passwd behind them, the caller's
 * session, the choice of backend through the session variable, documents folders, and the inotify
 * watch on run/. The fixture builds a backend for caller session "3" once the base set-up has run.
 * WriteTheUsers gives a known set of four users whose session numbers (3; 4 and 5; none; 6) the
 * console and LoggedInUsers cases depend on. The watch fixture runs an epoll loop that quits on
 * the first change told or on a timeout, so each ChangesAfter counts the changes that one action
 * causes.
 */
#include "platform/posix/simulated_sessions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/epoll_event_loop.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/host_sessions.h"
#include "platform/testing/machine_root_test.h"

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

class SimulatedSessionsTest : public korvex::testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // The backend is made after the base set-up, because that set-up is what provides root_.
    sessions_ = NewSimulatedSessions("3");
  }

  void WriteRunFile(const std::string& name, const std::string& text) {
    fs::create_directories(root_ / "run");
    // Binary mode writes the text byte for byte, so cases such as "3\r\n" reach the parser
    // unchanged; the file is overwritten in place, not replaced the way
    // WriteSimulatedConsoleSession replaces it.
    std::ofstream(root_ / "run" / name, std::ios::binary) << text;
  }

  std::string Home(const std::string& name) {
    return (root_ / "home" / name).string();
  }

  // The namespace form of a host path.
  std::wstring Shown(const std::string& host) {
    return WindowsPathFor(host).value_or(L"<none>");
  }

  void WriteTheUsers() {
    // ann holds session 3, bob holds 4 and 5, carl holds none and svc holds 6 with a home outside
    // root_; the uids are not in ascending order in the file.
    ASSERT_EQ(WriteSimulatedUsers({{"ann", 1001, Home("ann"), {3}},
                                   {"bob", 1000, Home("bob"), {4, 5}},
                                   {"carl", 1002, Home("carl"), {}},
                                   {"svc", 100, "/var/lib/svc", {6}}}),
              kErrorSuccess);
  }

  std::unique_ptr<Sessions> sessions_;
};

TEST_F(SimulatedSessionsTest, TheConsoleIsTheNumberInItsFile) {
  WriteTheUsers();
  // No run/console has been written yet.
  EXPECT_EQ(sessions_->ActiveConsoleSession(), std::nullopt);  // no file
  // Each case writes run/console and checks both the backend's view and the direct read: "3" is
  // ann's session (uid 1001), "5" is bob's (uid 1000), "77" belongs to no one, and 4294967295 lies
  // outside the range 1 to 4294967294.
  const struct {
    const char* text;
    std::optional<ConsoleSession> console;
    Win32Error read;
  } kCases[] = {
      {"0\n", std::nullopt, kErrorSuccess},
      {"0", std::nullopt, kErrorSuccess},
      {"3\n", ConsoleSession{L"3", 1001}, kErrorSuccess},
      {"5", ConsoleSession{L"5", 1000}, kErrorSuccess},
      // A session that no user holds: a login screen.
      {"77\n", ConsoleSession{L"77", std::nullopt}, kErrorSuccess},
      // Anything else: no session has the console.
      {"", std::nullopt, kErrorInvalidData},
      {"3\n\n", std::nullopt, kErrorInvalidData},
      {" 3\n", std::nullopt, kErrorInvalidData},
      {"03\n", std::nullopt, kErrorInvalidData},
      {"3\r\n", std::nullopt, kErrorInvalidData},
      {"4294967295\n", std::nullopt, kErrorInvalidData},
      {"ann\n", std::nullopt, kErrorInvalidData},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.text);
    WriteRunFile(kSimulatedConsoleFile, test.text);
    EXPECT_EQ(sessions_->ActiveConsoleSession(), test.console);
    // Starting from 99 shows that the read sets id to 0 for "0" and for refused text, rather than
    // leaving it untouched.
    uint32_t id = 99;
    EXPECT_EQ(ReadSimulatedConsoleSession(&id), test.read);
    // The expected number is the console's own number, or 0 both for "0" and for any invalid text.
    EXPECT_EQ(id, test.console ? std::stoul(test.console->id) : 0u);
  }
  // Written as kvxsim writes it: replaced whole.
  ASSERT_EQ(WriteSimulatedConsoleSession(4), kErrorSuccess);
  // Session 4 is bob's, so the console user is uid 1000.
  EXPECT_EQ(sessions_->ActiveConsoleSession(), (ConsoleSession{L"4", 1000}));
  ASSERT_EQ(WriteSimulatedConsoleSession(0), kErrorSuccess);
  EXPECT_EQ(sessions_->ActiveConsoleSession(), std::nullopt);
  // A link in the file's place is not followed.
  fs::remove(root_ / "run" / kSimulatedConsoleFile);
  std::ofstream(root_ / "elsewhere") << "3\n";
  // The link's target holds a valid "3\n", so a nullopt result can only come from the link being
  // refused.
  fs::create_symlink(root_ / "elsewhere",
                     root_ / "run" / kSimulatedConsoleFile);
  EXPECT_EQ(sessions_->ActiveConsoleSession(), std::nullopt);
}

TEST_F(SimulatedSessionsTest, UsersAndTheirSessionsComeFromTheUsersFile) {
  // The stale entry shows that LoggedInUsers clears its output even when there is no file.
  std::vector<LoggedInUser> users{{1, {L"stale"}}};
  EXPECT_EQ(sessions_->LoggedInUsers(&users), kErrorSuccess);  // no file
  EXPECT_TRUE(users.empty());

  WriteTheUsers();
  ASSERT_EQ(sessions_->LoggedInUsers(&users), kErrorSuccess);
  // carl holds no session and is left out; users come back in ascending uid order (100, 1000,
  // 1001), with each user's sessions kept in file order.
  EXPECT_EQ(users, (std::vector<LoggedInUser>{
                       {100, {L"6"}}, {1000, {L"4", L"5"}}, {1001, {L"3"}}}));
  UserAccount account;
  ASSERT_EQ(sessions_->FindUserById(1001, &account), kErrorSuccess);
  EXPECT_EQ(account, (UserAccount{L"ann", 1001, Shown(Home("ann"))}));
  ASSERT_EQ(sessions_->FindUserByName(L"carl", &account), kErrorSuccess);
  EXPECT_EQ(account, (UserAccount{L"carl", 1002, Shown(Home("carl"))}));
  // Homes are given in the drive form, which begins with Z:\.
  EXPECT_EQ(account.home.substr(0, 3), L"Z:\\");
  // 4000000000 is in neither the file nor, as the test expects, the host's passwd.
  EXPECT_EQ(sessions_->FindUserById(4000000000u, &account), kErrorNotFound);
  EXPECT_EQ(sessions_->FindUserByName(L"no-such-user-here", &account),
            kErrorNotFound);
  // An account the file does not list is the host's.
  ASSERT_EQ(sessions_->FindUserById(0, &account), kErrorSuccess);
  EXPECT_EQ(account.name, L"root");
  ASSERT_EQ(sessions_->FindUserByName(L"root", &account), kErrorSuccess);
  EXPECT_EQ(account.uid, 0u);
  // The process's user is its effective uid, not anything from the file.
  EXPECT_EQ(sessions_->ProcessUserId(), ::geteuid());
}

TEST_F(SimulatedSessionsTest, ABrokenUsersFileListsNoOne) {
  WriteRunFile(kSimulatedUsersFile,
               "ann\t1001\t/home/ann\t3\nbob\t1001\t/home/bob\t4\n");
  WriteRunFile(kSimulatedConsoleFile, "3\n");
  std::vector<LoggedInUser> users;
  EXPECT_EQ(sessions_->LoggedInUsers(&users), kErrorInvalidData);
  EXPECT_TRUE(users.empty());
  // The console is still read: session 3, but with no user, because the users file cannot be read.
  EXPECT_EQ(sessions_->ActiveConsoleSession(),
            (ConsoleSession{L"3", std::nullopt}));
  UserAccount account;
  EXPECT_EQ(sessions_->FindUserByName(L"ann", &account), kErrorNotFound);
  std::string reason;
  std::vector<SimulatedUser> read;
  EXPECT_EQ(ReadSimulatedUsers(&read, &reason), kErrorInvalidData);
  EXPECT_EQ(reason, "line 2: the uid 1001 is given twice");
}

TEST_F(SimulatedSessionsTest, TheCallersSessionIsTheOneGiven) {
  // The caller's session follows the same rules as the session numbers in the users file:
  // 4294967294 is the largest accepted, while "0", an empty text, letters and leading zeros all
  // leave the caller outside any session.
  const struct {
    const char* given;
    const wchar_t* session;
  } kCases[] = {{"3", L"3"}, {"4294967294", L"4294967294"},
                {"0", L""},  {"", L""},
                {"c1", L""}, {"03", L""}};
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.given);
    EXPECT_EQ(NewSimulatedSessions(test.given)->CallerSession(), test.session);
  }
}

TEST_F(SimulatedSessionsTest, TheVariableChoosesTheSimulatedBackend) {
  // The console is written first, so seeing 424242 as the console with no user proves that
  // NewHostSessions picked the simulated backend.
  ASSERT_EQ(WriteSimulatedConsoleSession(424242), kErrorSuccess);
  ::setenv(kSessionIdVariable, "424242", 1);
  auto sessions = NewHostSessions();
  ::unsetenv(kSessionIdVariable);
  EXPECT_EQ(sessions->CallerSession(), L"424242");
  EXPECT_EQ(sessions->ActiveConsoleSession(),
            (ConsoleSession{L"424242", std::nullopt}));
}

TEST_F(SimulatedSessionsTest, DocumentsFolderOfAUser) {
  WriteTheUsers();
  std::wstring folder;
  // ann has no user-dirs.dirs, so her folder is Documents under her home.
  ASSERT_EQ(sessions_->DocumentsFolder(1001, &folder), kErrorSuccess);
  EXPECT_EQ(folder, Shown(Home("ann") + "/Documents"));
  fs::create_directories(fs::path(Home("bob")) / ".config");
  // $HOME in bob's user-dirs file is expanded to his home as given in run/users.
  std::ofstream(fs::path(Home("bob")) / ".config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  ASSERT_EQ(sessions_->DocumentsFolder(1000, &folder), kErrorSuccess);
  EXPECT_EQ(folder, Shown(Home("bob") + "/Dokumente"));
  EXPECT_EQ(sessions_->DocumentsFolder(4000000000u, &folder), kErrorNotFound);
}

class SimulatedSessionWatchTest : public SimulatedSessionsTest {
 protected:
  void SetUp() override {
    SimulatedSessionsTest::SetUp();
    loop_ = NewEpollEventLoop();
    ASSERT_NE(loop_, nullptr);
    // The callback counts the change and quits the loop with 1, so ChangesAfter returns on the
    // first change; watch_ keeps the watch alive until it is reset.
    ASSERT_EQ(sessions_->WatchSessionChanges(
                  *loop_,
                  [this] {
                    ++changes_;
                    loop_->Quit(1);
                  },
                  &watch_),
              kErrorSuccess);
  }

  // Runs `act` on the loop, then the loop until a change is told or
  // `wait_ms` passes; the number of changes told.
  int ChangesAfter(std::function<void()> act, uint32_t wait_ms = 5000) {
    changes_ = 0;
    // The action runs as a 0 ms timer, so it happens inside Run, once the loop is already waiting
    // on the watch.
    loop_->SetTimer(0, false, std::move(act));
    const EventLoop::TimerId limit =
        loop_->SetTimer(wait_ms, false, [this] { loop_->Quit(0); });
    loop_->Run();
    // If the loop quit on a change, the limit timer is still pending; killing it keeps it from
    // quitting a later ChangesAfter too early.
    loop_->KillTimer(limit);
    return changes_;
  }

  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<SessionChangeWatch> watch_;
  int changes_ = 0;
};

TEST_F(SimulatedSessionWatchTest, TellsChangesOfTheConsoleAndTheUsers) {
  EXPECT_EQ(ChangesAfter([] { WriteSimulatedConsoleSession(3); }), 1);
  EXPECT_EQ(ChangesAfter([this] { WriteTheUsers(); }), 1);
  EXPECT_EQ(ChangesAfter([this] {
              // Appending writes to the file in place instead of replacing it, and this is still
              // told; the result is 1 even if several events arrive, because the first one quits
              // the loop.
              std::ofstream(root_ / "run" / kSimulatedUsersFile, std::ios::app)
                  << "dan\t1003\t/home/dan\t9\n";
            }),
            1);
  EXPECT_EQ(ChangesAfter(
                [this] { fs::remove(root_ / "run" / kSimulatedConsoleFile); }),
            1);
  // Other files of run/ come and go without a word.
  EXPECT_EQ(ChangesAfter(
                [this] {
                  // Only console and users count: "consoles" begins with the same name and is
                  // still ignored. The short wait is enough because no change is expected.
                  WriteRunFile("KorSync.status", "state=idle\n");
                  WriteRunFile("consoles", "1\n");
                  fs::remove(root_ / "run" / "consoles");
                },
                300),
            0);
  // After the watch ends, nothing is told.
  watch_.reset();
  // Once the watch is reset, the loop runs for the full 300 ms without the callback being called.
  EXPECT_EQ(ChangesAfter([] { WriteSimulatedConsoleSession(4); }, 300), 0);
}

}  // namespace
}  // namespace korvex::posix
