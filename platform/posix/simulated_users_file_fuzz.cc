// Any bytes as the simulated users file: a file that reads must keep every
// rule, and must write back as a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/simulated_users_file.h"

// A refused input must leave no users and give a reason. Each accepted user must keep the length,
// form, range and uniqueness rules, and formatting the list and parsing it again must give an
// equal list. Any breach aborts, so the fuzzer reports that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using korvex::posix::SimulatedUser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SimulatedUser> users;
  std::string reason;
  if (korvex::posix::ParseSimulatedUsers(text, &users, &reason) !=
      korvex::kErrorSuccess) {
    if (!users.empty() || reason.empty()) std::abort();
    return 0;
  }
  std::set<std::string> names;
  std::set<uint32_t> uids;
  std::set<uint32_t> sessions;
  for (const SimulatedUser& user : users) {
    if (user.name.empty() || user.name.size() > 32 || user.home.empty() ||
        user.home.front() != '/' || user.uid == 0xFFFFFFFF ||
        !names.insert(user.name).second || !uids.insert(user.uid).second) {
      std::abort();
    }
    // A TAB, CR, LF or NUL in a name or home would break the one-line, four-field layout when the
    // list is written back.
    for (char c : user.name + user.home) {
      if (c == '\t' || c == '\n' || c == '\r' || c == '\0') std::abort();
    }
    for (uint32_t id : user.sessions) {
      if (id == 0 || id == 0xFFFFFFFF || !sessions.insert(id).second) {
        std::abort();
      }
    }
  }
  // The parse-back uses the same reason string; only success and equality are checked here.
  std::vector<SimulatedUser> again;
  if (korvex::posix::ParseSimulatedUsers(
          korvex::posix::FormatSimulatedUsers(users), &again, &reason) !=
          korvex::kErrorSuccess ||
      again != users) {
    std::abort();
  }
  return 0;
}
