/*
 * Stores test-added windows in a title map and posted messages in a vector, both guarded by one
 * mutex. A condition variable wakes WaitForPosted whenever PostMessage records a message.
 */
#include "platform/testing/fake_window_messages.h"

#include <algorithm>

namespace korvex::testing {

WindowHandle FakeWindowMessages::AddWindow(std::wstring_view title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles follow the order in which windows are added: the first is 0x1000, the second 0x1001.
  const WindowHandle handle = 0x1000 + windows_.size();
  windows_.emplace(std::wstring(title), handle);
  return handle;
}

std::vector<PostedMessage> FakeWindowMessages::Posted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

std::vector<PostedMessage> FakeWindowMessages::WaitForPosted(
    size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups. The posted messages come back whether the count
  // was reached or the wait timed out.
  posted_cv_.wait_for(lock, timeout, [&] { return posted_.size() >= count; });
  return posted_;
}

WindowHandle FakeWindowMessages::FindWindow(std::wstring_view title) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = windows_.find(title);
  return it == windows_.end() ? 0 : it->second;
}

Win32Error FakeWindowMessages::PostMessage(WindowHandle window,
                                           uint32_t message, uint64_t wparam,
                                           int64_t lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A handle counts as known only if some added window has it; handles are looked up by value, not
  // by title.
  const bool known =
      std::any_of(windows_.begin(), windows_.end(),
                  [&](const auto& entry) { return entry.second == window; });
  if (!known) return kErrorInvalidWindowHandle;
  // Only messages that RegisteredMessageName can name are recorded; any other gives
  // kErrorInvalidParameter.
  if (RegisteredMessageName(message).empty()) return kErrorInvalidParameter;
  posted_.push_back({window, message, wparam, lparam});
  posted_cv_.notify_all();
  return kErrorSuccess;
}

Win32Error FakeWindowMessages::CreateMessageWindow(
    std::wstring_view /*title*/, std::unique_ptr<MessageWindow>* /*window*/) {
  return kErrorInvalidWindowHandle;
}

}  // namespace korvex::testing
