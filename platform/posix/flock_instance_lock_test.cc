/*
 * Tests the flock instance lock against child processes that each test forks. Every test gets its
 * own temporary KORVEX_ROOT, which the children inherit. A Holder child claims the lock, or takes
 * a bare flock with a chosen text, and reports back through a pipe. It then waits until a signal
 * ends it. The tests check that Holder names the live holder, that StopHolder ends it with SIGTERM
 * or with SIGKILL after the grace time, that a dead or zombie holder counts as nobody, and that a
 * live process whose id merely matches is left alone.
 */
#include "platform/posix/flock_instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr wchar_t kName[] = L"KorSync";

// A child process that holds the lock (or, with `raw`, only the flock on
// its file, with a text of the test's choice in it) until it is ended.
class Holder {
 public:
  // kClaimIgnoringTerm can only be ended by the SIGKILL sent after the grace time; kRawFlock
  // bypasses Claim, so the file holds raw_text instead of the holder's own name.
  enum class Kind { kClaim, kClaimIgnoringTerm, kRawFlock };

  explicit Holder(Kind kind, const std::string& raw_text = "") {
    // The parent blocks on one byte from this pipe, so a test starts only once the child holds the
    // lock; '1' means the child got it.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (kind == Kind::kClaimIgnoringTerm) ::signal(SIGTERM, SIG_IGN);
      bool ok = false;
      std::unique_ptr<InstanceLock> lock;
      if (kind == Kind::kRawFlock) {
        const fs::path file =
            fs::path(::getenv("KORVEX_ROOT")) / "run" / "KorSync.lock";
        fs::create_directories(file.parent_path());
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
        // A blocking flock; the descriptor is never closed, so the lock lasts until the child
        // ends.
        ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 &&
             ::write(fd, raw_text.data(), raw_text.size()) ==
                 static_cast<ssize_t>(raw_text.size());
      } else {
        lock = NewFlockInstanceLock();
        bool elsewhere = true;
        ok = lock->Claim(kName, &elsewhere) == kErrorSuccess && !elsewhere;
      }
      const char byte = ok ? '1' : '0';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      // The child never returns into the test framework; only a signal ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    ::close(ready[0]);
  }
  // Kills and reaps a child the test left running, so none outlives its test.
  ~Holder() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }

  pid_t pid() const { return pid_; }
  // Whether the child has ended, without waiting for it.
  bool Ended() {
    if (reaped_) return true;
    // With WNOHANG, waitpid returns 0 while the child still runs, and reaped_ stays false.
    const pid_t result = ::waitpid(pid_, &status_, WNOHANG);
    if (result == pid_) reaped_ = true;
    return reaped_;
  }
  // Waits only once; later calls return the saved status, which lets a test call it twice.
  int Reap() {
    if (!reaped_) {
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

class FlockInstanceLockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-lock-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; KORVEX_ROOT is set before any lock or child exists, so
    // all of them use this folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", root_.c_str(), 1);
    lock_ = NewFlockInstanceLock();
  }
  void TearDown() override {
    lock_.reset();
    ::unsetenv("KORVEX_ROOT");
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<InstanceLock> lock_;
};

TEST_F(FlockInstanceLockTest, TheHolderIsNamedAndAStopEndsItAndFreesTheLock) {
  Holder holder(Holder::Kind::kClaim);
  ProcessId named = 0;
  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  EXPECT_EQ(named, static_cast<ProcessId>(holder.pid()));
  bool elsewhere = false;
  // The child holds the flock, so this process's own claim is refused.
  ASSERT_EQ(lock_->Claim(kName, &elsewhere), kErrorSuccess);
  EXPECT_TRUE(elsewhere);
  // Reading the holder did not disturb it, and another name is free.
  ASSERT_EQ(lock_->Claim(L"Other", &elsewhere), kErrorSuccess);
  EXPECT_FALSE(elsewhere);

  ProcessId stopped = 0;
  ASSERT_EQ(lock_->StopHolder(kName, 5000, &stopped), kErrorSuccess);
  EXPECT_EQ(stopped, static_cast<ProcessId>(holder.pid()));
  // Checking without waiting shows that StopHolder itself waited for the holder to end.
  EXPECT_TRUE(holder.Ended()) << "the stop returned before the holder ended";
  EXPECT_TRUE(WIFSIGNALED(holder.Reap()));
  EXPECT_EQ(WTERMSIG(holder.Reap()), SIGTERM);

  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  // The file still names the dead child, but that process no longer exists, so nobody is named.
  EXPECT_EQ(named, 0u);
  ASSERT_EQ(lock_->Claim(kName, &elsewhere), kErrorSuccess);
  EXPECT_FALSE(elsewhere);
  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  EXPECT_EQ(named, static_cast<ProcessId>(::getpid()));
}

// A holder that has ended but was not reaped yet (its parent gone, no init
// that reaps) holds nothing.
TEST_F(FlockInstanceLockTest, AnEndedHolderThatNobodyReapedIsNotRunning) {
  Holder holder(Holder::Kind::kClaim);
  ::kill(holder.pid(), SIGKILL);
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, whose /proc state 'Z' gives no start time; named starts at
  // 1 so that a 0 shows Holder wrote it.
  ASSERT_EQ(::waitid(P_PID, holder.pid(), &info, WEXITED | WNOWAIT), 0);
  ProcessId named = 1;
  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  EXPECT_EQ(named, 0u);
}

TEST_F(FlockInstanceLockTest, AHolderThatIgnoresTheRequestIsKilledAfterGrace) {
  Holder holder(Holder::Kind::kClaimIgnoringTerm);
  const auto start = steady_clock::now();
  ProcessId stopped = 0;
  ASSERT_EQ(lock_->StopHolder(kName, 300, &stopped), kErrorSuccess);
  // SIGTERM is ignored, so the whole 300 ms grace runs out before SIGKILL is sent.
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(stopped, static_cast<ProcessId>(holder.pid()));
  EXPECT_TRUE(holder.Ended());
  EXPECT_EQ(WTERMSIG(holder.Reap()), SIGKILL);
  bool elsewhere = true;
  ASSERT_EQ(lock_->Claim(kName, &elsewhere), kErrorSuccess);
  EXPECT_FALSE(elsewhere);
}

TEST_F(FlockInstanceLockTest, NoHolderStopsNothing) {
  ProcessId stopped = 1;
  EXPECT_EQ(lock_->StopHolder(kName, 5000, &stopped), kErrorSuccess);
  EXPECT_EQ(stopped, 0u);
  // A file left by a holder that has ended names nobody.
  {
    // Killing and reaping it frees the flock but leaves the file, which still names a dead
    // process.
    Holder gone(Holder::Kind::kClaim);
    ::kill(gone.pid(), SIGKILL);
    gone.Reap();
  }
  ProcessId named = 1;
  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  EXPECT_EQ(named, 0u);
  EXPECT_EQ(lock_->StopHolder(kName, 5000, &stopped), kErrorSuccess);
  EXPECT_EQ(stopped, 0u);
}

// A lock held by someone whose file names another live process (its id
// given to a new program since) never gets that process ended.
TEST_F(FlockInstanceLockTest, AProcessThatMerelySharesTheIdIsLeftAlone) {
  // The text names this test process, which is alive, with a start time of 1 that does not match
  // its own.
  const std::string text = std::to_string(::getpid()) + "\n1\n";
  Holder holder(Holder::Kind::kRawFlock, text);
  ProcessId named = 1;
  ASSERT_EQ(lock_->Holder(kName, &named), kErrorSuccess);
  EXPECT_EQ(named, 0u);
  ProcessId stopped = 0;
  // With no matching holder, StopHolder never signals anyone: it retries 500 times at 10 ms each,
  // about 5 s, then times out.
  EXPECT_EQ(lock_->StopHolder(kName, 100, &stopped), kErrorTimeout);
  EXPECT_EQ(stopped, 0u);
  EXPECT_FALSE(holder.Ended());
}

}  // namespace
}  // namespace korvex::posix
