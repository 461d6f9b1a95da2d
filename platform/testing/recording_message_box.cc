#include "platform/testing/recording_message_box.h"

namespace korvex::testing {

int RecordingMessageBox::Show(std::wstring_view text, std::wstring_view caption,
                              uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back({std::wstring(text), std::wstring(caption), type});
  shown_.notify_all();
  return DefaultButton(type);
}

std::vector<ShownMessage> RecordingMessageBox::Shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<ShownMessage> RecordingMessageBox::WaitForShown(
    size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  shown_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  return messages_;
}

}  // namespace korvex::testing
