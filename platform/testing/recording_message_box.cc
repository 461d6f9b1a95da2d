/*
 * Records each message under the mutex and wakes any WaitForShown caller. It then runs the hook
 * with the lock released and answers with DefaultButton for the message's type.
 */
#include "platform/testing/recording_message_box.h"

#include <utility>

namespace korvex::testing {

int RecordingMessageBox::Show(std::wstring_view text, std::wstring_view caption,
                              uint32_t type) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({std::wstring(text), std::wstring(caption), type});
    // The hook is copied and run outside the lock, so it may call Shown, OnShow or even Show again
    // without deadlock.
    hook = hook_;
  }
  shown_.notify_all();
  if (hook) hook();
  return DefaultButton(type);
}

void RecordingMessageBox::OnShow(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<ShownMessage> RecordingMessageBox::Shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<ShownMessage> RecordingMessageBox::WaitForShown(
    size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The recorded messages are returned whether or not the count was reached.
  shown_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  return messages_;
}

}  // namespace korvex::testing
