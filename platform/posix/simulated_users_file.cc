/*
 * Parses and formats the text of run/users. ParseSimulatedUsers walks the text line by line and
 * skips empty lines and those starting with '#'. It hands each remaining line to ParseLine, which
 * splits it at TABs and checks the four fields, and then it checks that names, uids and session
 * numbers are unique across the whole file. The first fault clears the output and sets a reason
 * naming the line. FormatSimulatedUsers writes the same layout back, so a list that keeps the
 * rules parses back equal.
 */
#include "platform/posix/simulated_users_file.h"

#include <charconv>
#include <set>

namespace korvex::posix {
namespace {

// ParseNumber refuses this value, so it is never accepted as a uid or as a session number.
constexpr uint32_t kNoId = 0xFFFFFFFF;

// Decimal without sign or leading zeros, below 0xFFFFFFFF.
bool ParseNumber(std::string_view text, uint32_t* value) {
  // A lone "0" is accepted, but "03" is refused here.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, *value);
  // from_chars reports out of range for anything above 4294967295, e.g. "99999999999"; 4294967295
  // itself is refused by the last test.
  return result.ec == std::errc() && result.ptr == end && *value != kNoId;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSimulatedUserName ||
      name.front() == '-') {
    return false;
  }
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

bool ValidHome(std::string_view home) {
  if (home.empty() || home.front() != '/' || home.size() > kMaxSimulatedHome) {
    return false;
  }
  for (unsigned char c : home) {
    // Comparing as unsigned char lets bytes of 0x80 and above through, so non-ASCII paths are
    // accepted; only the C0 controls and DEL are refused.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Splits at every `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // There is always at least one part: "" gives one empty part, and "1," or "1,,2" give an empty
  // part that later validation refuses.
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One line into *user: an empty text, or why it is not a user.
std::string ParseLine(std::string_view line, SimulatedUser* user) {
  const std::vector<std::string_view> fields = Split(line, '\t');
  // Exactly four fields are required, so an extra TAB, a missing TAB or spaces in place of TABs
  // all fail here.
  if (fields.size() != 4) {
    return "expected name, uid, home and sessions separated by one TAB each";
  }
  if (!ValidName(fields[0])) {
    return "the name must be 1 to 32 of A-Z a-z 0-9 . _ - and not start "
           "with '-'";
  }
  user->name = std::string(fields[0]);
  if (!ParseNumber(fields[1], &user->uid)) {
    return "the uid must be a number 0 to 4294967294 without leading zeros";
  }
  if (!ValidHome(fields[2])) {
    return "the home must be an absolute path without control characters";
  }
  user->home = std::string(fields[2]);
  user->sessions.clear();
  // Only a lone "-" means no sessions; "-,1" is split and fails on the "-".
  if (fields[3] == "-") return "";
  for (std::string_view part : Split(fields[3], ',')) {
    uint32_t id = 0;
    if (!ParseSimulatedSessionId(part, &id)) {
      return "sessions must be '-' or numbers 1 to 4294967294 joined by ','";
    }
    user->sessions.push_back(id);
  }
  return "";
}

}  // namespace

bool ParseSimulatedSessionId(std::string_view text, uint32_t* id) {
  return ParseNumber(text, id) && *id != 0;
}

Win32Error ParseSimulatedUsers(std::string_view text,
                               std::vector<SimulatedUser>* users,
                               std::string* reason) {
  users->clear();
  std::set<std::string> names;
  std::set<uint32_t> uids;
  std::set<uint32_t> sessions;
  // Skipped lines are counted too, so the line number in a reason matches the line in the file.
  size_t number = 0;
  auto fail = [&](const std::string& why) {
    users->clear();
    *reason = "line " + std::to_string(number) + ": " + why;
    return kErrorInvalidData;
  };
  // A CRLF line keeps its '\r' at the end of the sessions field, where the session number check
  // refuses it.
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without an LF is taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    SimulatedUser user;
    if (std::string why = ParseLine(line, &user); !why.empty()) {
      return fail(why);
    }
    if (!names.insert(user.name).second) {
      return fail("the name " + user.name + " is given twice");
    }
    if (!uids.insert(user.uid).second) {
      return fail("the uid " + std::to_string(user.uid) + " is given twice");
    }
    // One set covers every user, so a session is refused whether it repeats across users or within
    // a single user's list, e.g. "3,3".
    for (uint32_t id : user.sessions) {
      if (!sessions.insert(id).second) {
        return fail("the session " + std::to_string(id) + " is given twice");
      }
    }
    users->push_back(std::move(user));
  }
  return kErrorSuccess;
}

std::string FormatSimulatedUsers(const std::vector<SimulatedUser>& users) {
  std::string text;
  for (const SimulatedUser& user : users) {
    text +=
        user.name + "\t" + std::to_string(user.uid) + "\t" + user.home + "\t";
    // No sessions is written as "-", because an empty field would be refused when read back.
    if (user.sessions.empty()) text += "-";
    for (size_t i = 0; i < user.sessions.size(); ++i) {
      if (i > 0) text += ",";
      text += std::to_string(user.sessions[i]);
    }
    text += "\n";
  }
  return text;
}

}  // namespace korvex::posix
