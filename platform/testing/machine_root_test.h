// A test fixture with a machine root of its own: a fresh folder under /tmp
// that KORVEX_ROOT names while the test runs, removed afterwards.
#ifndef KORVEX_PLATFORM_TESTING_MACHINE_ROOT_TEST_H_
#define KORVEX_PLATFORM_TESTING_MACHINE_ROOT_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace korvex::testing {

class MachineRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("KORVEX_ROOT", pattern, 1);
  }
  void TearDown() override {
    ::unsetenv("KORVEX_ROOT");
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_MACHINE_ROOT_TEST_H_
