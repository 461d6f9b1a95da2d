#include "platform/testing/xvfb_display.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace korvex::testing {
namespace {

std::optional<std::string> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string search = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string candidate = search.substr(start, end - start);
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<XvfbDisplay> XvfbDisplay::Start(std::string* why_not,
                                                const std::string& screen) {
  std::optional<std::string> program = FindOnPath("Xvfb");
  if (!program) {
    *why_not = "Xvfb is not installed";
    return nullptr;
  }
  // -displayfd: the server chooses a free display and writes its number
  // on our pipe once it accepts connections. -noreset: by default the
  // server resets when its last client goes, and a client that connects
  // meanwhile is refused; a program that only checks the display and a
  // test's tool starting at that moment would meet that.
  std::unique_ptr<PeerProcess> server =
      PeerProcess::Start(*program, {"-displayfd", "1", "-nolisten", "tcp",
                                    "-noreset", "-screen", "0", screen});
  if (server == nullptr) {
    *why_not = "Xvfb cannot be started";
    return nullptr;
  }
  std::optional<std::string> number = server->ReadLine(10000);
  if (!number || number->empty()) {
    *why_not = "Xvfb did not come up within ten seconds";
    return nullptr;
  }
  return std::unique_ptr<XvfbDisplay>(
      new XvfbDisplay(std::move(server), ":" + *number));
}

}  // namespace korvex::testing
