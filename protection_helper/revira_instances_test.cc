/*
 * A table test for TwoRevirasIn. Each case's names become process entries with ids counting up
 * from 100 and parent 1. The expected result is true only when at least two names contain
 * "Revira.exe" in exactly that case; partial, lower-case and extension-less names don't count.
 */
#include "protection_helper/revira_instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::revira {
namespace {

TEST(TwoRevirasInTest, CountsImageNamesHoldingReviraExe) {
  struct Case {
    std::vector<std::wstring> names;
    bool expected;
  };
  const Case cases[] = {
      {{L"bash.exe", L"Revira.exe"}, false},
      {{L"Revira.exe", L"Revira.exe"}, true},
      {{L"Revira.exe", L"MyRevira.exe.bak"}, true},  // "contains"
      {{L"Revira.exe", L"revira.exe"}, false},       // letter case counts
      {{L"Revira.exe", L"Revira"}, false},           // never without .exe
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<ProcessEntry> processes;
    ProcessId id = 100;
    for (const std::wstring& name : c.names) {
      processes.push_back({.id = id++, .parent_id = 1, .image_name = name});
    }
    EXPECT_EQ(TwoRevirasIn(processes), c.expected)
        << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace korvex::revira
