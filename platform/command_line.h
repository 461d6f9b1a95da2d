// A program's command line as the logic sees it, and the inverse: a command
// line split into the arguments of a program we start.
//
// "The whole command line" is the arguments after the program path, joined
// with single blanks and without a trailing blank. The program path is left
// out on purpose: its slashes would read as switches (every path to KorSync
// holds "/K").
#ifndef KORVEX_PLATFORM_COMMAND_LINE_H_
#define KORVEX_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// argv[1] to argv[argc - 1], each decoded from UTF-8, joined with one blank
// between them. argv[0] is left out.
std::wstring WholeCommandLine(int argc, const char* const* argv);

// The arguments joined with one blank between them (an empty argument
// still takes its place, so "a", "", "b" gives "a  b").
std::wstring JoinArguments(const std::vector<std::wstring>& arguments);

// Splits the parameters of a program start into arguments by the rules of
// the Windows C runtime, so that a command line written for the host (for
// example "\"C:\\My Files\\a.txt\" -x") reaches the program as intended:
// - blanks and tabs separate arguments outside double quotes;
// - a double quote starts or ends a quoted part and is dropped; inside a
//   quoted part, two double quotes give one literal double quote;
// - 2n backslashes before a double quote give n backslashes and the quote
//   acts as above; 2n+1 give n backslashes and a literal double quote;
// - other backslashes are literal (paths keep theirs).
std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);

// The argument written so that SplitCommandLine gives it back unchanged:
// as it is when it needs no quotes, else in double quotes with the
// backslashes before a quote doubled.
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_COMMAND_LINE_H_
