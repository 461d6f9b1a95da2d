/*
 * Runs ScanServiceCommandLine over a table of command lines and expected switches, covering case,
 * trailing text, scanning past non-switches, and lines with no dash or slash.
 */
#include "backup_service/service_command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

struct Case {
  std::wstring command_line;
  ServiceSwitch expected;
};

// Lets gtest print a failing case; each wide character is narrowed to a char, which is enough for
// these ASCII lines.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << std::string(c.command_line.begin(), c.command_line.end());
}

class ScanServiceCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScanServiceCommandLineTest, FindsTheSwitchThatEndsTheLine) {
  EXPECT_EQ(ScanServiceCommandLine(GetParam().command_line),
            GetParam().expected);
}

// "a-b/UnregServer" shows that a dash need not start a word: "b/UnregServer" is tried and fails,
// then the text after the slash matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanServiceCommandLineTest,
    ::testing::Values(Case{L"", ServiceSwitch::kNone},
                      Case{L"-RegServer", ServiceSwitch::kRegServer},
                      Case{L"/regserver", ServiceSwitch::kRegServer},
                      Case{L"-UNREGSERVER", ServiceSwitch::kUnregServer},
                      Case{L"/Service", ServiceSwitch::kService},
                      // The switch must run to the end of the line.
                      Case{L"-RegServer now", ServiceSwitch::kNone},
                      Case{L"-Service ", ServiceSwitch::kNone},
                      // Scanning goes on after a "-" or "/" that is no switch.
                      Case{L"-x -Service", ServiceSwitch::kService},
                      Case{L"a-b/UnregServer", ServiceSwitch::kUnregServer},
                      Case{L"--RegServer", ServiceSwitch::kRegServer},
                      Case{L"RegServer", ServiceSwitch::kNone},
                      Case{L"-", ServiceSwitch::kNone}));

}  // namespace
}  // namespace korvex
