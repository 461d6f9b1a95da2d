// A WindowMessages double without a display: the windows a test adds by
// title are found, and what is posted to them is recorded. Creating a
// window fails as it does without a display.
#ifndef KORVEX_PLATFORM_TESTING_FAKE_WINDOW_MESSAGES_H_
#define KORVEX_PLATFORM_TESTING_FAKE_WINDOW_MESSAGES_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_messages.h"

namespace korvex::testing {

struct PostedMessage {
  WindowHandle window = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;

  friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

class FakeWindowMessages final : public WindowMessages {
 public:
  // A top-level window with the title; returns its handle.
  WindowHandle AddWindow(std::wstring_view title);
  std::vector<PostedMessage> Posted();
  // Waits, in real time and at most `timeout`, until at least `count`
  // messages were posted; returns them. Fewer on time-out.
  std::vector<PostedMessage> WaitForPosted(
      size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  WindowHandle FindWindow(std::wstring_view title) override;
  Win32Error PostMessage(WindowHandle window, uint32_t message, uint64_t wparam,
                         int64_t lparam) override;
  Win32Error CreateMessageWindow(
      std::wstring_view title, std::unique_ptr<MessageWindow>* window) override;

 private:
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::map<std::wstring, WindowHandle, std::less<>> windows_;
  std::vector<PostedMessage> posted_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_FAKE_WINDOW_MESSAGES_H_
