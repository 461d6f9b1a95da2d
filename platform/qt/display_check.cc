/*
 * Checks whether DISPLAY is set and not empty and whether an XCB connection to it opens without
 * error; the connection is closed again at once.
 */
#include "platform/qt/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace korvex::qt {

bool DisplayOpens() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool opens = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opens;
}

}  // namespace korvex::qt
