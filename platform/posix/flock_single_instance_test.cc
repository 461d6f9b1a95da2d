/*
 * Tests the flock single-instance claim in a temporary KORVEX_ROOT, with KORVEX_SESSION_ID set to
 * 1. One test checks that a claim is per name and per session. The other checks that a claim made
 * in a forked child is gone once that child has exited.
 */
#include "platform/posix/flock_single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvex::posix {
namespace {

namespace fs = std::filesystem;

class FlockSingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "korvex-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", root_.c_str(), 1);
    ::setenv("KORVEX_SESSION_ID", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("KORVEX_SESSION_ID");
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST_F(FlockSingleInstanceTest, SecondClaimInTheSameSessionSeesTheFirst) {
  auto instance = NewFlockSingleInstance();
  bool running = true;
  ASSERT_EQ(instance->Claim(L"Korvex ComboButton Running", &running),
            kErrorSuccess);
  EXPECT_FALSE(running);
  // Each claim opens the file anew, so the same process's first flock still refuses this one.
  ASSERT_EQ(instance->Claim(L"Korvex ComboButton Running", &running),
            kErrorSuccess);
  EXPECT_TRUE(running);
  // Another name, or the same name in another session, is free.
  ASSERT_EQ(instance->Claim(L"Other/Name", &running), kErrorSuccess);
  EXPECT_FALSE(running);
  ::setenv("KORVEX_SESSION_ID", "2", 1);
  // Session 2 gives a different file name, so nothing holds it.
  ASSERT_EQ(instance->Claim(L"Korvex ComboButton Running", &running),
            kErrorSuccess);
  EXPECT_FALSE(running);
}

TEST_F(FlockSingleInstanceTest, TheClaimEndsWithItsProcess) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool running = true;
    auto instance = NewFlockSingleInstance();
    ::_exit(instance->Claim(L"Guard", &running) == kErrorSuccess && !running
                ? 0
                : 1);
  }
  int status = 0;
  // The child's exit closes its descriptor, which frees the flock for the claim below.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  bool running = true;
  ASSERT_EQ(NewFlockSingleInstance()->Claim(L"Guard", &running), kErrorSuccess);
  EXPECT_FALSE(running);
}

}  // namespace
}  // namespace korvex::posix
