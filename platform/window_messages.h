// Window messages between programs: a message registered by name
// (RegisterWindowMessage), a top-level window found by its title
// (FindWindow), and a message posted to it (PostMessage) with its two
// parameters. The receiving side, a window with a title that takes such
// messages, serves the stand-ins of outside programs and their tests.
//
// A registered message is known to other programs by its name; its number
// is this process's handle for the name. Without a display no window is
// found and none can be created.
#ifndef KORVEX_PLATFORM_WINDOW_MESSAGES_H_
#define KORVEX_PLATFORM_WINDOW_MESSAGES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

// A top-level window; 0 is none.
using WindowHandle = uint64_t;

// Errors of this interface that the common list does not carry.
inline constexpr Win32Error kErrorInvalidWindowHandle = 1400;

// Numbers of registered messages, as the host gives them: 0xC000 to
// 0xFFFF.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// The same number for the same name (compared ignoring case) for the life
// of the process; 0 for an empty name or when every number is taken.
uint32_t RegisterMessageName(std::wstring_view name);
// The name registered under `message`; empty when none was.
std::wstring RegisteredMessageName(uint32_t message);
// Frees every registration; numbers given before name nothing afterwards.
// For a shared library that is being unloaded: its copy of the names would
// otherwise stay behind in its host, once per load.
void ForgetRegisteredMessages();

// One message as a window receives it.
struct ReceivedMessage {
  std::wstring name;  // the registered name it was posted under
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

// A top-level window that other programs find by its title. Destroying it
// takes it away.
class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
  virtual WindowHandle Handle() const = 0;
  // Waits at most timeout_ms for the next registered message posted to
  // the window. False on time-out.
  virtual bool Receive(uint32_t timeout_ms, ReceivedMessage* message) = 0;
};

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;

  // A top-level window whose title is exactly `title`, of any class; 0
  // when there is none (or no display).
  virtual WindowHandle FindWindow(std::wstring_view title) = 0;

  // Posts the registered message `message` to `window` without waiting
  // for it to be handled. 1400 for a window that does not exist (any
  // more), 87 for a number that names no registered message.
  virtual Win32Error PostMessage(WindowHandle window, uint32_t message,
                                 uint64_t wparam, int64_t lparam) = 0;

  // Creates a hidden top-level window with the title. 1400 without a
  // display.
  virtual Win32Error CreateMessageWindow(
      std::wstring_view title, std::unique_ptr<MessageWindow>* window) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_WINDOW_MESSAGES_H_
