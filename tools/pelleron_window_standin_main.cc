// pelleron-window-standin: stands in for the window "PX API Window" of the
// outside Pelleron backup program, on the display named by DISPLAY, so
// that the monitor's and the protection helper's requests can be tried and
// tested end to end. Prints each message it receives, one line each.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/x11_window_messages.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "platform/window_messages.h"

namespace {

// The exit statuses listed here match what main and ParseOptions return.
constexpr char kUsage[] =
    "Usage: pelleron-window-standin [options]\n"
    "\n"
    "Opens a hidden top-level window titled \"PX API Window\" on the display\n"
    "named by DISPLAY, as the Pelleron backup program would, says \"ready\"\n"
    "once other programs can find it, and prints each registered message it\n"
    "receives as one line:\n"
    "  message \"PX API Message\" wParam=2 lParam=5\n"
    "\n"
    "Options:\n"
    "  --count N        end after N messages (default: run until stopped)\n"
    "  --record FILE    append each message's line to FILE as well\n"
    "  --title TEXT     the window's title instead of \"PX API Window\"\n"
    "  --timeout SEC    end with status 3 when no message comes for SEC\n"
    "                   seconds\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when done, 1 without a display, 2 for a bad option, 3 on\n"
    "time-out.\n";

struct Options {
  // Holds the --count limit; 0 means messages are received until the process is stopped.
  long count = 0;  // 0: no limit
  std::string record;
  std::string title = "PX API Window";
  // 0 means each receive waits with no time limit.
  long timeout_seconds = 0;  // 0: none
};

// Accepts only a whole, positive decimal with nothing after it. For example "5" gives 5, while
// "0", "-2", "5s" and "" are rejected.
bool ParseCount(const char* text, long* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number <= 0) return false;
  *value = number;
  return true;
}

// 0 to go on, else the exit status (-1: help shown).
int ParseOptions(int argc, char** argv, Options* options) {
  // Every option except --help takes the next argument as its value. An option given last has no
  // value and fails, and an unknown option uses up the next argument before it is rejected; both
  // give status 2.
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // Help ends parsing at once, so any options after it are not checked.
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    bool ok = i + 1 < argc;
    if (ok) {
      const char* value = argv[++i];
      if (option == "--count") {
        ok = ParseCount(value, &options->count);
      } else if (option == "--timeout") {
        ok = ParseCount(value, &options->timeout_seconds);
      } else if (option == "--record") {
        options->record = value;
      } else if (option == "--title") {
        options->title = value;
      } else {
        ok = false;
      }
    }
    if (!ok) {
      std::fprintf(stderr,
                   "pelleron-window-standin: bad option or missing value: "
                   "%s\n(see --help)\n",
                   std::string(option).c_str());
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseOptions(argc, argv, &options);
  // The -1 for help becomes exit status 0; a bad option keeps its 2.
  if (status != 0) return status < 0 ? 0 : status;

  std::unique_ptr<korvex::WindowMessages> windows =
      korvex::posix::NewX11WindowMessages();
  std::unique_ptr<korvex::MessageWindow> window;
  // Any failure to create the window is reported as having no display, with exit status 1.
  if (windows->CreateMessageWindow(korvex::DecodeUtf8(options.title),
                                   &window) != korvex::kErrorSuccess) {
    std::fprintf(stderr,
                 "pelleron-window-standin: no display (DISPLAY unset or not "
                 "answering)\n");
    return 1;
  }
  // Flushed at once so that a program reading stdout through a pipe sees "ready" before it sends
  // its first message.
  std::printf("ready: \"%s\" is window 0x%llx\n", options.title.c_str(),
              static_cast<unsigned long long>(window->Handle()));
  std::fflush(stdout);

  // The limit in milliseconds: for example, --timeout 5 gives 5000; with no timeout, each receive
  // waits with kInfinite.
  const uint32_t wait_ms =
      options.timeout_seconds > 0
          ? static_cast<uint32_t>(options.timeout_seconds * 1000)
          : korvex::kInfinite;
  for (long received = 0; options.count == 0 || received < options.count;) {
    korvex::ReceivedMessage message;
    // A receive that ends without a message exits with 3 only when a timeout was given; otherwise
    // the loop simply waits again.
    if (!window->Receive(wait_ms, &message)) {
      if (options.timeout_seconds > 0) {
        std::fprintf(stderr,
                     "pelleron-window-standin: no message in %ld seconds\n",
                     options.timeout_seconds);
        return 3;
      }
      continue;
    }
    ++received;
    // The line is formatted once, so stdout and the record file get the same text; snprintf cuts
    // it short at 511 characters.
    char line[512];
    std::snprintf(line, sizeof line, "message \"%s\" wParam=%llu lParam=%lld\n",
                  korvex::EncodeUtf8(message.name).c_str(),
                  static_cast<unsigned long long>(message.wparam),
                  static_cast<long long>(message.lparam));
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (!options.record.empty()) {
      // The file is opened in append mode for each message, so every line is added on its own; if
      // it cannot be written, the program exits with status 1.
      std::ofstream record(options.record, std::ios::app);
      record << line;
      if (!record.flush()) {
        std::fprintf(stderr, "pelleron-window-standin: cannot write %s\n",
                     options.record.c_str());
        return 1;
      }
    }
  }
  return 0;
}
