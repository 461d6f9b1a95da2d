// A MessageBox double: records every message shown, answers with the
// type's default button at once, and lets a test wait for messages shown
// on other threads.
#ifndef KORVEX_PLATFORM_TESTING_RECORDING_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_TESTING_RECORDING_MESSAGE_BOX_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace korvex::testing {

struct ShownMessage {
  std::wstring text;
  std::wstring caption;
  uint32_t type = 0;
};

class RecordingMessageBox final : public MessageBox {
 public:
  int Show(std::wstring_view text, std::wstring_view caption,
           uint32_t type) override;

  // Runs `hook` inside every later Show, after recording the message and
  // before answering: what a message loop could run while a box is open.
  void OnShow(std::function<void()> hook);

  std::vector<ShownMessage> Shown();
  // Waits, in real time and at most `timeout`, until at least `count`
  // messages were shown; returns them. Fewer on time-out.
  std::vector<ShownMessage> WaitForShown(
      size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable shown_;
  std::vector<ShownMessage> messages_;
  std::function<void()> hook_;
};

}  // namespace korvex::testing

#endif  // KORVEX_PLATFORM_TESTING_RECORDING_MESSAGE_BOX_H_
