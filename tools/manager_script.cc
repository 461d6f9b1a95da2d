/*
 * Turns one script line into a ManagerScript by reading blank-separated words from left to right.
 * NextWord consumes words from the remaining text, and 'delay' takes the next word as its number.
 * 'run' and 'add-records' take the whole rest of the line and end the parse, so nothing after them
 * is read as words. Each call starts from a default script, and a later word overrides an earlier
 * one where both set the same field.
 */
#include "tools/manager_script.h"

#include <charconv>

#include "platform/text.h"

namespace korvex {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next word of `rest`, taken off it; empty at the end.
std::string_view NextWord(std::string_view* rest) {
  // Skips blanks, takes the word and leaves the text just after it, so any following blank is
  // skipped on the next call.
  size_t start = 0;
  while (start < rest->size() && IsBlank((*rest)[start])) ++start;
  size_t end = start;
  while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
  std::string_view word = rest->substr(start, end - start);
  rest->remove_prefix(end);
  return word;
}

// A trailing carriage return is dropped as well, so lines read with CRLF endings parse the same.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Whole decimal words only: '500' passes, while '5x', '+5' and '' fail. A value beyond uint32_t
// also fails, because from_chars reports an error code.
bool ParseNumber(std::string_view word, uint32_t* number) {
  auto parsed =
      std::from_chars(word.data(), word.data() + word.size(), *number);
  return !word.empty() && parsed.ec == std::errc() &&
         parsed.ptr == word.data() + word.size();
}

}  // namespace

bool ParseManagerScript(std::string_view line, ManagerScript* script,
                        std::string* error) {
  *script = ManagerScript();
  std::string_view rest = Trimmed(line);
  for (std::string_view word = NextWord(&rest); !word.empty();
       word = NextWord(&rest)) {
    uint32_t number = 0;
    // The last of 'none' and a number wins: '100 none' leaves no answer, while 'none 100' answers
    // 100.
    if (word == "none") {
      script->answer.reset();
    } else if (word == "hang") {
      script->hang = true;
    } else if (word == "delay") {
      if (!ParseNumber(NextWord(&rest), &number)) {
        *error = "delay needs milliseconds";
        return false;
      }
      script->delay_ms = number;
    } else if (word == "run") {
      const std::string_view command = Trimmed(rest);
      if (command.empty()) {
        *error = "run needs a command";
        return false;
      }
      script->command = DecodeUtf8(command);
      return true;
    } else if (word == "add-records") {
      script->add_records = true;
      std::string_view entries = Trimmed(rest);
      // Empty entries are skipped, so 'A||B' adds two entries.
      while (!entries.empty()) {
        const size_t bar = entries.find('|');
        const std::string_view entry = Trimmed(entries.substr(0, bar));
        if (!entry.empty()) script->entries.push_back(DecodeUtf8(entry));
        if (bar == std::string_view::npos) break;
        entries.remove_prefix(bar + 1);
      }
      return true;
    } else if (ParseNumber(word, &number)) {
      script->answer = number;
    } else {
      *error = "unknown word \"" + std::string(word) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace korvex
