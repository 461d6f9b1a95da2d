/*
 * Picks UID_MIN and UID_MAX out of login.defs text line by line, keeping the value text of the
 * last line for each name. ParseId then turns each text into a number under strtoul base 0 rules,
 * but without a sign, trailing text or values beyond 32 bits. ReadLoginDefsUserIds reads at most a
 * megabyte of the file and hands it to the parser; a file that cannot be read gives the
 * UserIdRange defaults.
 */
#include "platform/posix/login_defs.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"

namespace korvex::posix {
namespace {

// The most of the file that is read: 1 MiB.
constexpr size_t kMaxLoginDefsBytes = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A number as strtoul with base 0 reads it, the whole text, no sign.
std::optional<uint32_t> ParseId(std::string_view text) {
  // "0x1F" is read as hex "1F", "017" as octal "17", and a lone "0" stays decimal; "0x" alone
  // stays decimal and then fails at the x.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value, base);
  // Text emptied by the prefix, a minus sign, trailing characters, or overflow such as 99999999999
  // all give nullopt.
  if (text.empty() || result.ec != std::errc() || result.ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

UserIdRange ParseLoginDefsUserIds(std::string_view text) {
  std::optional<std::string_view> first_text;
  std::optional<std::string_view> last_text;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // Only a '#' at the first non-blank character starts a comment; a trailing "# ..." is cut off
    // when the value stops at a blank.
    if (line.empty() || line.front() == '#') continue;
    size_t name_end = 0;
    while (name_end < line.size() && !IsBlank(line[name_end])) ++name_end;
    const std::string_view name = line.substr(0, name_end);
    // The value runs from the first character that is neither a blank
    // nor a quote to the next one that is.
    std::string_view value = line.substr(name_end);
    while (!value.empty() && (IsBlank(value.front()) || value.front() == '"')) {
      value.remove_prefix(1);
    }
    size_t value_end = 0;
    while (value_end < value.size() && !IsBlank(value[value_end]) &&
           value[value_end] != '"') {
      ++value_end;
    }
    value = value.substr(0, value_end);
    if (name == "UID_MIN") first_text = value;
    if (name == "UID_MAX") last_text = value;
  }
  UserIdRange range;
  const UserIdRange defaults;
  // An unreadable last value gives the default, not the value of an earlier line for the same
  // name.
  if (first_text) range.first = ParseId(*first_text).value_or(defaults.first);
  if (last_text) range.last = ParseId(*last_text).value_or(defaults.last);
  // A range upside down, such as 7000 to 6000, falls back to both defaults, not just one.
  return range.first <= range.last ? range : defaults;
}

UserIdRange ReadLoginDefsUserIds(const char* path) {
  // O_NONBLOCK keeps open from waiting when the path names a FIFO.
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::string text;
  if (!fd.valid() ||
      ReadRestOfFile(fd.get(), kMaxLoginDefsBytes, &text) != kErrorSuccess) {
    return UserIdRange{};
  }
  return ParseLoginDefsUserIds(text);
}

}  // namespace korvex::posix
