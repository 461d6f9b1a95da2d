/*
 * Gives MessageBox a text form: Show writes "caption: text" as one UTF-8 line to a stdio stream,
 * flushes it at once, and answers with the button DefaultButton derives from type, never reading
 * input.
 */
#include "platform/posix/posix_message_box.h"

#include <string>

#include "platform/text.h"

namespace korvex::posix {
namespace {

class TextMessageBox : public MessageBox {
 public:
  explicit TextMessageBox(std::FILE* stream) : stream_(stream) {}

  int Show(std::wstring_view text, std::wstring_view caption,
           uint32_t type) override {
    std::string line;
    // An empty caption leaves the text alone, with no ": " prefix.
    if (!caption.empty()) line = EncodeUtf8(caption) + ": ";
    line += EncodeUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
    return DefaultButton(type);
  }

 private:
  std::FILE* stream_;
};

}  // namespace

std::unique_ptr<MessageBox> NewTextMessageBox(std::FILE* stream) {
  return std::make_unique<TextMessageBox>(stream);
}

std::unique_ptr<MessageBox> NewMessageBox() {
  return NewTextMessageBox(stderr);
}

}  // namespace korvex::posix
