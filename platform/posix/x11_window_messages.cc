#include "platform/posix/x11_window_messages.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/wait.h"

namespace korvex::posix {
namespace {

// Set by the error handler for the thread whose request failed: a window
// that went away between finding and posting must not end the process, as
// Xlib's default handler would.
thread_local bool x_request_failed = false;

int RecordError(Display*, XErrorEvent*) {
  x_request_failed = true;
  return 0;
}

void SetUpXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(RecordError);
  });
}

// A connection of its own, closed when it goes out of scope.
class Connection {
 public:
  Connection() {
    SetUpXlib();
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') display_ = XOpenDisplay(name);
  }
  ~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  // Hands the connection over to a longer-lived owner.
  Display* release() { return std::exchange(display_, nullptr); }

 private:
  Display* display_ = nullptr;
};

std::optional<std::string> NetWmName(Display* display, Window window) {
  Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name_atom, 0, 4096, False, utf8,
                         &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  if (type == utf8 && format == 8) {
    title = std::string(reinterpret_cast<char*>(data), count);
  }
  XFree(data);
  return title;
}

std::optional<std::string> WmName(Display* display, Window window) {
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 ||
      property.value == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >=
          Success &&
      list != nullptr) {
    if (count > 0) title = list[0];
    XFreeStringList(list);
  }
  XFree(property.value);
  return title;
}

bool HasTitle(Display* display, Window window, const std::string& title) {
  if (std::optional<std::string> name = NetWmName(display, window)) {
    if (*name == title) return true;
  }
  std::optional<std::string> name = WmName(display, window);
  return name && *name == title;
}

// Top-level windows are children of the root; under a window manager that
// reparents, the program's window is a child of the manager's frame.
Window FindByTitle(Display* display, Window parent, const std::string& title,
                   int depth) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children,
                 &count) == 0) {
    return 0;
  }
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (HasTitle(display, children[i], title)) found = children[i];
  }
  for (unsigned int i = 0; i < count && found == 0 && depth > 1; ++i) {
    found = FindByTitle(display, children[i], title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

class X11MessageWindow final : public MessageWindow {
 public:
  X11MessageWindow(Display* display, Window window)
      : display_(display), window_(window) {}
  ~X11MessageWindow() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  WindowHandle Handle() const override { return window_; }

  bool Receive(uint32_t timeout_ms, ReceivedMessage* message) override {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != ClientMessage || event.xclient.format != 32) {
          continue;
        }
        char* name = XGetAtomName(display_, event.xclient.message_type);
        message->name = name != nullptr ? DecodeUtf8(name) : L"";
        if (name != nullptr) XFree(name);
        message->wparam = static_cast<uint64_t>(event.xclient.data.l[0]);
        message->lparam = static_cast<int64_t>(event.xclient.data.l[1]);
        return true;
      }
      int remaining_ms = -1;
      if (timeout_ms != kInfinite) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        remaining_ms = static_cast<int>(left.count());
      }
      pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&descriptor, 1, remaining_ms) == 0) return false;
    }
  }

 private:
  Display* const display_;
  const Window window_;
};

class X11WindowMessages final : public WindowMessages {
 public:
  WindowHandle FindWindow(std::wstring_view title) override {
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr) return 0;
    x_request_failed = false;
    Window found =
        FindByTitle(display, DefaultRootWindow(display), EncodeUtf8(title), 2);
    return found;
  }

  Win32Error PostMessage(WindowHandle window, uint32_t message, uint64_t wparam,
                         int64_t lparam) override {
    std::wstring name = RegisteredMessageName(message);
    if (name.empty()) return kErrorInvalidParameter;
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr || window == 0) return kErrorInvalidWindowHandle;
    x_request_failed = false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, static_cast<Window>(window),
                             &attributes) == 0 ||
        x_request_failed) {
      return kErrorInvalidWindowHandle;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type =
        XInternAtom(display, EncodeUtf8(name).c_str(), False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wparam);
    event.xclient.data.l[1] = static_cast<long>(lparam);
    if (XSendEvent(display, static_cast<Window>(window), False, NoEventMask,
                   &event) == 0) {
      return kErrorInvalidWindowHandle;
    }
    XSync(display, False);
    return x_request_failed ? kErrorInvalidWindowHandle : kErrorSuccess;
  }

  Win32Error CreateMessageWindow(
      std::wstring_view title,
      std::unique_ptr<MessageWindow>* window) override {
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr) return kErrorInvalidWindowHandle;
    Window created = XCreateSimpleWindow(display, DefaultRootWindow(display), 0,
                                         0, 1, 1, 0, 0, 0);
    const std::string utf8 = EncodeUtf8(title);
    Xutf8SetWMProperties(display, created, utf8.c_str(), nullptr, nullptr, 0,
                         nullptr, nullptr, nullptr);
    XChangeProperty(
        display, created, XInternAtom(display, "_NET_WM_NAME", False),
        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(utf8.data()),
        static_cast<int>(utf8.size()));
    XSync(display, False);
    *window = std::make_unique<X11MessageWindow>(connection.release(), created);
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<WindowMessages> NewX11WindowMessages() {
  return std::make_unique<X11WindowMessages>();
}

}  // namespace korvex::posix
