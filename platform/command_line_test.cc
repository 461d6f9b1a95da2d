/*
 * Checks the command-line helpers against tables of cases. WholeCommandLine must drop the program
 * path and keep argument blanks. SplitCommandLine must follow the Windows runtime's rules,
 * including backslash runs and quotes. QuoteArgument's output must survive joining and splitting
 * unchanged.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

TEST(WholeCommandLineTest, JoinsArgumentsAfterTheProgram) {
  struct Case {
    std::vector<const char*> argv;
    std::wstring whole;
  };
  const Case cases[] = {
      {{"/opt/korvex/KorSync"}, L""},
      // The program path is left out: its slashes are not switches.
      {{"/opt/korvex/KorSync", "-stop"}, L"-stop"},
      {{"btnrelay", "/backup:E"}, L"/backup:E"},
      {{"btnrelay", "/debug", "/restore"}, L"/debug /restore"},
      // An argument's own blanks are kept; none is added at the end.
      {{"btnrelay", " /backup:E"}, L" /backup:E"},
      {{"btnrelay", "/backup:E "}, L"/backup:E "},
      {{"prog", "a", "", "b"}, L"a  b"},
      {{"prog", "Ärger", "\xF0\x9F\x98\x80"}, L"Ärger \U0001F600"},
  };
  for (const Case& c : cases) {
    // argc is taken from the vector's size, so the first entry of each case plays argv[0] and is
    // dropped.
    EXPECT_EQ(WholeCommandLine(static_cast<int>(c.argv.size()), c.argv.data()),
              c.whole);
  }
}

TEST(SplitCommandLineTest, FollowsTheWindowsRuntimeRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> arguments;
  };
  // Blanks alone give no argument, while a pair of quotes gives one empty argument.
  const Case cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L" /backup:E", {L"/backup:E"}},
      {L"-backupNow 0123456789AB", {L"-backupNow", L"0123456789AB"}},
      {L"a\t b", {L"a", L"b"}},
      {L"\"C:\\My Files\\a.txt\" -x", {L"C:\\My Files\\a.txt", L"-x"}},
      {L"C:\\dir\\ x", {L"C:\\dir\\", L"x"}},
      {L"\"\" x", {L"", L"x"}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"\\\"a", {L"\"a"}},          // 1 backslash: literal quote
      {L"\\\\\"a b\"", {L"\\a b"}},  // 2: one backslash, quote opens
      {L"\\\\\\\"a", {L"\\\"a"}},    // 3: backslash and literal quote
      {L"\"a\"\"b\"", {L"a\"b"}},    // doubled quote inside quotes
      {L"\"unterminated x", {L"unterminated x"}},
  };
  for (const Case& c : cases) {
    // The line's length is streamed on failure to tell otherwise similar cases apart.
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line.size();
  }
}

TEST(QuoteArgumentTest, SplitGivesEveryArgumentBack) {
  // These cover what quoting must handle: an empty argument, leading and trailing blanks, a
  // trailing backslash before the closing quote, embedded quotes and a tab.
  const std::vector<std::wstring> arguments = {
      L"plain",          L"",           L" /backup:E",        L"/backup:E ",
      L"C:\\My Files\\", L"say \"hi\"", L"\\\\server\\share", L"tab\there",
      L"trailing\\\\"};
  std::vector<std::wstring> quoted;
  for (const std::wstring& argument : arguments) {
    quoted.push_back(QuoteArgument(argument));
  }
  EXPECT_EQ(QuoteArgument(L"plain"), L"plain");
  // All arguments pass through one joined line, so each quoted argument must also end exactly at
  // the blank that follows it.
  EXPECT_EQ(SplitCommandLine(JoinArguments(quoted)), arguments);
}

}  // namespace
}  // namespace korvex
