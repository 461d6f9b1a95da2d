/*
 * Converts between argument lists and one command-line text. WholeCommandLine decodes argv from
 * UTF-8 and joins it. SplitCommandLine parses a text by the Windows runtime's quote and backslash
 * rules. QuoteArgument writes one argument so that splitting the joined, quoted arguments gives
 * them back.
 */
#include "platform/command_line.h"

#include "platform/text.h"

namespace korvex {

std::wstring WholeCommandLine(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(DecodeUtf8(argv[i]));
  return JoinArguments(arguments);
}

std::wstring JoinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += L' ';
    line += arguments[i];
  }
  return line;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool in_argument = false;  // also true for an argument that is just ""
  bool quoted = false;
  size_t i = 0;
  while (i < command_line.size()) {
    wchar_t c = command_line[i];
    if (!quoted && (c == L' ' || c == L'\t')) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    // A run of backslashes is consumed whole, and it is halved only when a quote follows. Three
    // backslashes and a quote give one backslash and a literal quote. Two give one backslash, and
    // the quote then toggles quoting.
    if (c == L'\\') {
      size_t backslashes = 0;
      while (i < command_line.size() && command_line[i] == L'\\') {
        ++backslashes;
        ++i;
      }
      if (i < command_line.size() && command_line[i] == L'"') {
        current.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          current += L'"';
          ++i;
        }
        // An even count leaves the quote to the next round.
      } else {
        current.append(backslashes, L'\\');
      }
      continue;
    }
    if (c == L'"') {
      // Inside quotes, a doubled quote gives one literal quote and keeps the part open, so "a""b"
      // yields a"b.
      if (quoted && i + 1 < command_line.size() &&
          command_line[i + 1] == L'"') {
        current += L'"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  // The last argument has no blank after it. An unterminated quoted part still yields what it
  // gathered.
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  // An empty argument must be quoted, else it would vanish when the line is split.
  if (!argument.empty() &&
      argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // With n backslashes before a quote, 2n+1 are written, which the split turns back into n
      // backslashes and a literal quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote must not escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace korvex
