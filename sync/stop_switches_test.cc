#include "sync/stop_switches.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(StopSwitchesTest, AnyOfTheTenTextsAnywhereInTheArguments) {
  struct Case {
    const wchar_t* command_line;
    bool stop;
  };
  const Case cases[] = {
      {L"", false},
      {L"-stop", true},
      {L"/stop", true},
      {L"-k", true},
      {L"/K", true},
      {L"-Q", true},
      {L"/q", true},
      // Parts of other words count: the search is by substring.
      {L"-kill", true},
      {L"x/Quiet", true},
      {L"-syncnow KX-1 -quick", true},
      // Letter case counts, and so does the dash or slash.
      {L"-STOP", false},
      {L"stop", false},
      {L"-syncnow KX-DEMO1", false},
      {L"k q K Q", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasStopSwitch(c.command_line), c.stop)
        << std::wstring(c.command_line).c_str();
  }
}

}  // namespace
}  // namespace korvex
