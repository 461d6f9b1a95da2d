/*
 * Counts the system calls in an strace trace line by line, after dropping any leading process id;
 * signal, exit and resumed lines are skipped.
 */
#include "bench/strace_count.h"

namespace korvex::bench {

bool CountTracedCalls(std::string_view text, uint64_t* calls) {
  uint64_t count = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    // With -f every line starts with the process id.
    const size_t digits = line.find_first_not_of("0123456789");
    // digits 0 means the line has no id; npos means it is digits only, and it is then skipped
    // below for lack of '('.
    if (digits != 0 && digits != std::string_view::npos) {
      line.remove_prefix(digits);
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    }
    if (line.empty() || line.starts_with("---") || line.starts_with("+++") ||
        line.starts_with("<... ")) {
      continue;
    }
    // A call starts with its name (letters, digits, '_') and '('.
    const size_t open = line.find('(');
    // Lines without a lowercase name right before '(', such as strace's own messages, are not
    // calls.
    if (open == 0 || open == std::string_view::npos ||
        line.substr(0, open).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyz0123456789_x") !=
            std::string_view::npos) {
      continue;
    }
    ++count;
  }
  *calls = count;
  return count > 0;
}

}  // namespace korvex::bench
