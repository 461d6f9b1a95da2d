// launcher-standin: stands in for the Pelleron launcher service on this
// machine's pipe "\\.\pipe\pelleronexp_pipe", so that the button relay can
// be tried and tested end to end. Shows every request it receives byte for
// byte, may append them to a file, and answers each with a short reply.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named_pipe.h"
#include "platform/posix/posix_named_pipe.h"
#include "platform/text.h"
#include "platform/wait.h"

namespace {

// Printed for --help and -h. Its exit statuses match the returns in ParseOptions and main: 1 for a
// pipe that cannot be served or a record file that cannot be written, 2 for bad options, 3 on
// time-out.
constexpr char kUsage[] =
    "Usage: launcher-standin [options]\n"
    "\n"
    "Listens on the named pipe \\\\.\\pipe\\pelleronexp_pipe of the machine\n"
    "under KORVEX_ROOT, as the Pelleron launcher service would, prints each\n"
    "request it receives (a zero byte shows as \\0) and answers it.\n"
    "\n"
    "Options:\n"
    "  --count N        end after N requests (default: run until stopped)\n"
    "  --record FILE    append the exact bytes of each request to FILE\n"
    "  --reply TEXT     answer TEXT and a zero byte (default: OK)\n"
    "  --pipe NAME      listen on \\\\.\\pipe\\NAME instead\n"
    "  --timeout SEC    end with status 3 when no request comes for SEC\n"
    "                   seconds\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when done, 1 when the pipe cannot be served, 2 for a\n"
    "bad option, 3 on time-out.\n";

// Filled by ParseOptions; fields not named on the command line keep these defaults.
struct Options {
  long count = 0;  // 0: no limit
  std::string record;
  std::string reply = "OK";
  std::string pipe = "pelleronexp_pipe";
  long timeout_seconds = 0;  // 0: none
};

// Accepts only a whole positive decimal: '12' gives 12, while '', '12x', '0' and '-3' fail. So
// --count 0 cannot be given, even though 0 inside the program means no limit.
bool ParseCount(const char* text, long* value) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number <= 0) return false;
  *value = number;
  return true;
}

// 0 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  // Every option except --help takes one value, so each pass of the loop consumes two arguments.
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // -1 is not an exit status; main turns it into 0 after the help text.
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    // An option in the last position has no value. This check also catches an unknown final
    // option, hence the combined message.
    if (i + 1 >= argc) {
      std::fprintf(stderr,
                   "launcher-standin: unknown option or missing "
                   "value: %s\n(see --help)\n",
                   argv[i]);
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--count") {
      ok = ParseCount(value, &options->count);
    } else if (option == "--timeout") {
      ok = ParseCount(value, &options->timeout_seconds);
    } else if (option == "--record") {
      options->record = value;
    } else if (option == "--reply") {
      options->reply = value;
    } else if (option == "--pipe") {
      options->pipe = value;
    } else {
      ok = false;
    }
    if (!ok) {
      // i was advanced past the value, so argv[i - 1] is the option name.
      std::fprintf(stderr, "launcher-standin: bad option %s %s\n(see --help)\n",
                   argv[i - 1], value);
      return 2;
    }
  }
  return 0;
}

// The request as readable text: printable ASCII as it is, a zero byte as
// \0, anything else as \xNN.
std::string Shown(const std::string& bytes) {
  // A backslash and a double quote are escaped too, so the text printed between quotes in main
  // reads back without ambiguity. For example, the bytes 'a', 0, 0x01 show as a\0\x01.
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\0') {
      text += "\\0";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // Four visible characters, \x plus two hex digits, and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseOptions(argc, argv, &options);
  // Negative means help was shown, which counts as success.
  if (status != 0) return status < 0 ? 0 : status;

  std::wstring pipe_name = L"\\\\.\\pipe\\" + korvex::DecodeUtf8(options.pipe);
  std::unique_ptr<korvex::NamedPipeListener> listener;
  korvex::Win32Error error =
      korvex::posix::ListenOnNamedPipe(pipe_name, {}, 16, &listener);
  if (error != korvex::kErrorSuccess) {
    std::fprintf(
        stderr, "launcher-standin: cannot serve \\\\.\\pipe\\%s (error %u%s)\n",
        options.pipe.c_str(), error,
        error == korvex::kErrorAlreadyExists ? ": another listener serves it"
                                             : "");
    return 1;
  }
  std::printf("launcher-standin: listening on \\\\.\\pipe\\%s\n",
              options.pipe.c_str());
  std::fflush(stdout);

  // The reply goes out with a trailing zero byte, as the usage text says, and the same bytes
  // answer every request.
  std::string reply = options.reply;
  reply += '\0';
  // Seconds become milliseconds, e.g. --timeout 5 waits 5000 ms; without a timeout the wait is
  // kInfinite.
  const uint32_t wait_ms =
      options.timeout_seconds > 0
          ? static_cast<uint32_t>(options.timeout_seconds * 1000)
          : korvex::kInfinite;
  // served grows only after a request arrives, so a time-out never uses up one of --count N.
  for (long served = 0; options.count == 0 || served < options.count;) {
    std::string request;
    error = listener->ServeOne(
        wait_ms, [&](const std::string&) { return reply; }, &request);
    // A time-out ends the program with status 3 only when --timeout was given; otherwise the wait
    // simply starts again.
    if (error == korvex::kErrorWaitTimeout) {
      if (options.timeout_seconds > 0) {
        std::fprintf(stderr, "launcher-standin: no request in %ld seconds\n",
                     options.timeout_seconds);
        return 3;
      }
      continue;
    }
    ++served;
    std::printf("request %ld: \"%s\" (%zu bytes)\n", served,
                Shown(request).c_str(), request.size());
    std::fflush(stdout);
    // The file is opened in append mode for each request. Requests from earlier runs therefore
    // stay, and the raw bytes follow one another with no separator.
    if (!options.record.empty()) {
      std::ofstream record(options.record, std::ios::binary | std::ios::app);
      record.write(request.data(),
                   static_cast<std::streamsize>(request.size()));
      if (!record.flush()) {
        std::fprintf(stderr, "launcher-standin: cannot write %s\n",
                     options.record.c_str());
        return 1;
      }
    }
  }
  return 0;
}
