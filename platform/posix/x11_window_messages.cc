#include "platform/posix/x11_window_messages.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/wait.h"

namespace korvex::posix {
namespace {

// xcb reports a failed request as a value and a broken connection as a
// state, where Xlib's default handlers end the process: this code also runs
// as a guest inside other programs (the protection helper), so no X11 call
// here may take its host down, and none changes process-wide state.

template <typename T>
struct FreeDeleter {
  void operator()(T* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// A connection of its own to the display named by DISPLAY, closed when it
// goes out of scope; none with DISPLAY unset or empty or a display that
// cannot be reached.
class Connection {
 public:
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      return;
    }
    xcb_screen_iterator_t screens =
        xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
      xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
      xcb_disconnect(connection);
      return;
    }
    connection_ = connection;
    root_ = screens.data->root;
  }
  ~Connection() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  // Hands the connection over to a longer-lived owner.
  xcb_connection_t* release() { return std::exchange(connection_, nullptr); }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// The atom of `name`; 0 when the server did not answer.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name,
                bool only_if_exists = false) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, only_if_exists ? 1 : 0,
                      static_cast<uint16_t>(name.size()), name.data()),
      nullptr));
  if (reply == nullptr) return XCB_ATOM_NONE;
  return reply->atom;
}

struct TitleAtoms {
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

// The text of a title property as UTF-8: UTF8_STRING as it is, STRING
// (ISO Latin-1, as ICCCM defines it) converted; other encodings are not a
// title this system reads.
std::optional<std::string> TitleProperty(xcb_connection_t* connection,
                                         xcb_window_t window,
                                         xcb_atom_t property,
                                         const TitleAtoms& atoms) {
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property,
                       XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr));
  if (reply == nullptr || reply->format != 8 || reply->type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  const char* bytes =
      static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  if (length < 0) return std::nullopt;
  std::string_view value(bytes, static_cast<size_t>(length));
  if (reply->type == atoms.utf8_string) return std::string(value);
  if (reply->type == XCB_ATOM_STRING) {
    std::wstring text;
    for (unsigned char c : value) text.push_back(static_cast<wchar_t>(c));
    return EncodeUtf8(text);
  }
  return std::nullopt;
}

bool HasTitle(xcb_connection_t* connection, xcb_window_t window,
              const std::string& title, const TitleAtoms& atoms) {
  if (atoms.net_wm_name != XCB_ATOM_NONE) {
    std::optional<std::string> name =
        TitleProperty(connection, window, atoms.net_wm_name, atoms);
    if (name && *name == title) return true;
  }
  std::optional<std::string> name =
      TitleProperty(connection, window, XCB_ATOM_WM_NAME, atoms);
  return name && *name == title;
}

std::vector<xcb_window_t> Children(xcb_connection_t* connection,
                                   xcb_window_t parent) {
  XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(
      connection, xcb_query_tree(connection, parent), nullptr));
  if (reply == nullptr) return {};
  const xcb_window_t* children = xcb_query_tree_children(reply.get());
  const int count = xcb_query_tree_children_length(reply.get());
  return std::vector<xcb_window_t>(children,
                                   children + (count > 0 ? count : 0));
}

// Top-level windows are children of the root; under a window manager that
// reparents, the program's window is a child of the manager's frame. A
// window that goes away during the walk simply has no title and no
// children.
xcb_window_t FindByTitle(xcb_connection_t* connection, xcb_window_t parent,
                         const std::string& title, const TitleAtoms& atoms,
                         int depth) {
  std::vector<xcb_window_t> children = Children(connection, parent);
  for (xcb_window_t child : children) {
    if (HasTitle(connection, child, title, atoms)) return child;
  }
  if (depth <= 1) return 0;
  for (xcb_window_t child : children) {
    xcb_window_t found =
        FindByTitle(connection, child, title, atoms, depth - 1);
    if (found != 0) return found;
  }
  return 0;
}

class X11MessageWindow final : public MessageWindow {
 public:
  X11MessageWindow(xcb_connection_t* connection, xcb_window_t window)
      : connection_(connection), window_(window) {}
  ~X11MessageWindow() override {
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }

  WindowHandle Handle() const override { return window_; }

  bool Receive(uint32_t timeout_ms, ReceivedMessage* message) override {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        XcbReply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
        const auto* client =
            reinterpret_cast<xcb_client_message_event_t*>(event);
        if (client->format != 32) continue;
        message->name = AtomName(client->type);
        // The longs of a format-32 message travel as 32 bits; the receiver
        // sign-extends them as Xlib does for its longs.
        message->wparam = static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int32_t>(client->data.data32[0])));
        message->lparam =
            static_cast<int64_t>(static_cast<int32_t>(client->data.data32[1]));
        return true;
      }
      if (xcb_connection_has_error(connection_) != 0) return false;
      int remaining_ms = -1;
      if (timeout_ms != kInfinite) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        remaining_ms = static_cast<int>(left.count());
      }
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (::poll(&descriptor, 1, remaining_ms) == 0) return false;
    }
  }

 private:
  std::wstring AtomName(xcb_atom_t atom) {
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(
        connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (reply == nullptr) return L"";
    return DecodeUtf8(std::string_view(
        xcb_get_atom_name_name(reply.get()),
        static_cast<size_t>(xcb_get_atom_name_name_length(reply.get()))));
  }

  xcb_connection_t* const connection_;
  const xcb_window_t window_;
};

class X11WindowMessages final : public WindowMessages {
 public:
  WindowHandle FindWindow(std::wstring_view title) override {
    Connection connection;
    if (connection.get() == nullptr) return 0;
    TitleAtoms atoms;
    atoms.net_wm_name = Atom(connection.get(), "_NET_WM_NAME", true);
    atoms.utf8_string = Atom(connection.get(), "UTF8_STRING", true);
    return FindByTitle(connection.get(), connection.root(), EncodeUtf8(title),
                       atoms, 2);
  }

  Win32Error PostMessage(WindowHandle window, uint32_t message, uint64_t wparam,
                         int64_t lparam) override {
    std::wstring name = RegisteredMessageName(message);
    if (name.empty()) return kErrorInvalidParameter;
    Connection connection;
    if (connection.get() == nullptr || window == 0 || window > UINT32_MAX) {
      return kErrorInvalidWindowHandle;
    }
    const xcb_atom_t type = Atom(connection.get(), EncodeUtf8(name));
    if (type == XCB_ATOM_NONE) return kErrorInvalidWindowHandle;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = type;
    event.data.data32[0] = static_cast<uint32_t>(wparam);
    event.data.data32[1] = static_cast<uint32_t>(lparam);
    // A checked send: a window that went away after it was found is an
    // error reply here, not a post that seemed to work.
    xcb_generic_error_t* error = xcb_request_check(
        connection.get(),
        xcb_send_event_checked(connection.get(), 0, event.window,
                               XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event)));
    if (error != nullptr) {
      std::free(error);
      return kErrorInvalidWindowHandle;
    }
    return xcb_connection_has_error(connection.get()) != 0
               ? kErrorInvalidWindowHandle
               : kErrorSuccess;
  }

  Win32Error CreateMessageWindow(
      std::wstring_view title,
      std::unique_ptr<MessageWindow>* window) override {
    Connection connection;
    xcb_connection_t* c = connection.get();
    if (c == nullptr) return kErrorInvalidWindowHandle;
    const xcb_window_t created = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, created,
                                     connection.root(), 0, 0, 1, 1, 0,
                                     XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                     XCB_COPY_FROM_PARENT, 0, nullptr));
    if (error != nullptr) {
      std::free(error);
      return kErrorInvalidWindowHandle;
    }
    // The title as UTF-8 in both properties, as current toolkits set it.
    const std::string utf8 = EncodeUtf8(title);
    const xcb_atom_t utf8_string = Atom(c, "UTF8_STRING");
    const xcb_atom_t net_wm_name = Atom(c, "_NET_WM_NAME");
    for (xcb_atom_t property :
         {static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME), net_wm_name}) {
      if (property == XCB_ATOM_NONE) continue;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, created, property,
                          utf8_string, 8, static_cast<uint32_t>(utf8.size()),
                          utf8.data());
    }
    // A round trip: once this returns, other programs find the window.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (sync == nullptr) return kErrorInvalidWindowHandle;
    *window = std::make_unique<X11MessageWindow>(connection.release(), created);
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<WindowMessages> NewX11WindowMessages() {
  return std::make_unique<X11WindowMessages>();
}

}  // namespace korvex::posix
