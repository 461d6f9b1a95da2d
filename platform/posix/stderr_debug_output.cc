/*
 * Debug output writes each text as one UTF-8 line to a stdio stream, or drops it when the stream
 * is null. A null stream is how NewDebugOutput turns output off when KORVEX_DEBUG is unset or
 * empty.
 */
#include "platform/posix/stderr_debug_output.h"

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace korvex::posix {
namespace {

class StreamDebugOutput final : public DebugOutput {
 public:
  explicit StreamDebugOutput(std::FILE* stream) : stream_(stream) {}

  void Write(std::wstring_view text) override {
    if (stream_ == nullptr) return;
    std::string line = EncodeUtf8(text);
    // A text that already ends in a newline gets none added; an empty text becomes an empty line.
    if (line.empty() || line.back() != '\n') line += '\n';
    // One write per line, so that lines of several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
  }

 private:
  std::FILE* const stream_;
};

}  // namespace

std::unique_ptr<DebugOutput> NewDebugOutput() {
  const char* debug = std::getenv("KORVEX_DEBUG");
  bool enabled = debug != nullptr && *debug != '\0';
  return std::make_unique<StreamDebugOutput>(enabled ? stderr : nullptr);
}

std::unique_ptr<DebugOutput> NewStreamDebugOutput(std::FILE* stream) {
  return std::make_unique<StreamDebugOutput>(stream);
}

}  // namespace korvex::posix
