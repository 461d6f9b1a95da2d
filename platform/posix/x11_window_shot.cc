/*
 * Finds a viewable window by title, and by WM_WINDOW_ROLE when a role is given, on the display
 * named by DISPLAY, then reads its pixels off the root window as 0x00RRGGBB values. ShootWindow
 * connects, searches every 50 ms until the window appears or timeout_ms passes, then takes the
 * window's size from its geometry and its screen position by translating its origin to root
 * coordinates. Grab reads that rectangle with GetImage, which needs a TrueColor root visual with
 * 32-bit, LSB-first pixels. ShootWindow repeats the grab every 100 ms until the picture settles.
 * One Display holds the connection for the whole call and disconnects it on return.
 */
#include "platform/posix/x11_window_shot.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace korvex::posix {
namespace {

// xcb replies and errors are malloc'd blocks that the caller must free.
struct Free {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  // xcb_connect returns a connection object even when it fails, so whatever Connect stored is
  // disconnected here.
  ~Display() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

// On failure, any connection already stored in display is closed later by Display's destructor.
bool Connect(Display* display, std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    *error = "DISPLAY is not set";
    return false;
  }
  int screen_number = 0;
  display->connection = xcb_connect(name, &screen_number);
  if (xcb_connection_has_error(display->connection) != 0) {
    *error = std::string("cannot open display ") + name;
    return false;
  }
  xcb_screen_iterator_t screens =
      xcb_setup_roots_iterator(xcb_get_setup(display->connection));
  // screen_number comes from the display name, for example 1 for ":0.1", and this steps that many
  // screens past the first.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    *error = "the display has no such screen";
    return false;
  }
  display->screen = screens.data;
  return true;
}

// Interned even when no window has it yet: the window may come later.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()),
                      name.data()),
      nullptr));
  if (reply == nullptr) return XCB_ATOM_NONE;
  return reply->atom;
}

// An 8-bit text property as its bytes (UTF8_STRING and STRING alike: the
// titles this tool looks for are what the programs set).
std::optional<std::string> Text(xcb_connection_t* connection,
                                xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property,
                       XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr));
  // Only 8-bit formats are read as text; 16- and 32-bit properties give no title.
  if (reply == nullptr || reply->format != 8) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  return std::string(
      static_cast<const char*>(xcb_get_property_value(reply.get())),
      static_cast<size_t>(length > 0 ? length : 0));
}

struct Wanted {
  std::string title;
  std::string role;
  xcb_atom_t net_wm_name;
  xcb_atom_t window_role;
};

// Only viewable windows count, meaning the window and all its ancestors are mapped. The title is
// taken from _NET_WM_NAME first and from WM_NAME when that is absent or differs, and the role is
// checked only when one is wanted.
bool Matches(xcb_connection_t* connection, xcb_window_t window,
             const Wanted& wanted) {
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, window), nullptr));
  if (attributes == nullptr ||
      attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return false;
  }
  std::optional<std::string> title =
      Text(connection, window, wanted.net_wm_name);
  if (!title || *title != wanted.title) {
    title = Text(connection, window, XCB_ATOM_WM_NAME);
  }
  if (!title || *title != wanted.title) return false;
  if (wanted.role.empty()) return true;
  std::optional<std::string> role =
      Text(connection, window, wanted.window_role);
  return role && *role == wanted.role;
}

// Top-level windows, and under a reparenting window manager the
// programs' windows inside its frames.
xcb_window_t Find(xcb_connection_t* connection, xcb_window_t parent,
                  const Wanted& wanted, int depth) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(
      connection, xcb_query_tree(connection, parent), nullptr));
  if (tree == nullptr) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // The topmost first: the last child is on top.
  for (int i = count - 1; i >= 0; --i) {
    if (Matches(connection, children[i], wanted)) return children[i];
  }
  // ShootWindow passes depth 2: the root's children, then their children.
  if (depth <= 1) return 0;
  for (int i = count - 1; i >= 0; --i) {
    xcb_window_t found = Find(connection, children[i], wanted, depth - 1);
    if (found != 0) return found;
  }
  return 0;
}

// The 0x00RRGGBB value of a pixel of a TrueColor visual.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t value = (pixel & mask) >> shift;
  const uint32_t max = mask >> shift;
  return max == 0 ? 0 : value * 255 / max;
}

// Looks through every allowed depth for the visual whose id is the root visual; null when none is
// listed.
const xcb_visualtype_t* RootVisual(const xcb_screen_t* screen) {
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
       depths.rem > 0; xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals =
             xcb_depth_visuals_iterator(depths.data);
         visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) return visuals.data;
    }
  }
  return nullptr;
}

// The pixmap format for the root depth tells how many bits each pixel takes in the image data.
const xcb_format_t* FormatOf(const xcb_setup_t* setup, uint8_t depth) {
  for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup);
       formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth == depth) return formats.data;
  }
  return nullptr;
}

bool Grab(const Display& display, WindowShot* shot, std::string* error) {
  xcb_connection_t* connection = display.connection;
  const xcb_visualtype_t* visual = RootVisual(display.screen);
  const xcb_format_t* format =
      FormatOf(xcb_get_setup(connection), display.screen->root_depth);
  // Together these checks mean each pixel is four bytes, low byte first, with its channels given
  // by the visual's masks.
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
      format == nullptr || format->bits_per_pixel != 32 ||
      xcb_get_setup(connection)->image_byte_order !=
          XCB_IMAGE_ORDER_LSB_FIRST) {
    *error = "only 24- and 32-bit TrueColor screens can be read";
    return false;
  }
  xcb_generic_error_t* failure = nullptr;
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display.screen->root,
                    static_cast<int16_t>(shot->x),
                    static_cast<int16_t>(shot->y),
                    static_cast<uint16_t>(shot->width),
                    static_cast<uint16_t>(shot->height), ~0u),
      &failure));
  if (image == nullptr) {
    std::free(failure);
    *error = "the window's rectangle cannot be read from the screen";
    return false;
  }
  const uint8_t* data = xcb_get_image_data(image.get());
  const size_t length =
      static_cast<size_t>(xcb_get_image_data_length(image.get()));
  // Multiplying in size_t keeps large rectangles from overflowing int.
  const size_t pixels = static_cast<size_t>(shot->width) * shot->height;
  // Fewer than 4 bytes per requested pixel is refused before anything is read.
  if (length < pixels * 4) {
    *error = "the screen gave fewer pixels than asked for";
    return false;
  }
  shot->pixels.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, data + 4 * i, 4);
    shot->pixels[i] = (Channel(pixel, visual->red_mask) << 16) |
                      (Channel(pixel, visual->green_mask) << 8) |
                      Channel(pixel, visual->blue_mask);
  }
  return true;
}

}  // namespace

bool ShootWindow(const std::string& title, const std::string& role,
                 int timeout_ms, WindowShot* shot, std::string* error) {
  Display display;
  if (!Connect(&display, error)) return false;
  xcb_connection_t* connection = display.connection;
  // The role atom is interned even when role is empty, and Matches then never uses it.
  Wanted wanted{title, role, Atom(connection, "_NET_WM_NAME"),
                Atom(connection, "WM_WINDOW_ROLE")};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  xcb_window_t window = 0;
  // Each failed search is followed by a connection check, the deadline check and a 50 ms sleep.
  while ((window = Find(connection, display.screen->root, wanted, 2)) == 0) {
    if (xcb_connection_has_error(connection) != 0) {
      *error = "the display closed the connection";
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "no viewable window \"" + title + "\"" +
               (role.empty() ? "" : " with the role \"" + role + "\"") +
               " appeared within " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
      connection, xcb_get_geometry(connection, window), nullptr));
  // The translation gives the window's (0, 0) in root coordinates, including any window-manager
  // frame offset.
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(
          connection,
          xcb_translate_coordinates(connection, window, display.screen->root, 0,
                                    0),
          nullptr));
  if (geometry == nullptr || origin == nullptr) {
    *error = "the window went away before its picture was taken";
    return false;
  }
  shot->window = window;
  shot->x = origin->dst_x;
  shot->y = origin->dst_y;
  shot->width = geometry->width;
  shot->height = geometry->height;
  // Only what lies on the screen can be read.
  if (shot->x < 0 || shot->y < 0 ||
      shot->x + shot->width > display.screen->width_in_pixels ||
      shot->y + shot->height > display.screen->height_in_pixels) {
    *error = "the window lies partly off the screen";
    return false;
  }
  // A window is viewable before its program has drawn it: take pictures
  // until two in a row agree and show more than one colour, or, for a
  // window of one colour, for a second.
  const auto settle_deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The first grab is compared against an empty vector, so a non-empty window needs at least two
  // grabs to settle.
  std::vector<uint32_t> previous;
  while (true) {
    if (!Grab(display, shot, error)) return false;
    // drawn is true as soon as two neighbouring pixels differ, meaning the picture has more than
    // one colour.
    const bool drawn =
        std::adjacent_find(shot->pixels.begin(), shot->pixels.end(),
                           std::not_equal_to<>()) != shot->pixels.end();
    const auto now = std::chrono::steady_clock::now();
    if (shot->pixels == previous && (drawn || now >= settle_deadline)) {
      return true;
    }
    // Once both the caller's deadline and the one-second settle time have passed, the last grab is
    // returned even if it never matched the one before.
    if (now >= deadline && now >= settle_deadline) return true;
    previous = shot->pixels;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace korvex::posix
