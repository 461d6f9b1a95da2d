#include "platform/qt/host_state_guard.h"

#include <X11/Xlib.h>

#include <clocale>

namespace korvex::qt {

HostStateGuard::HostStateGuard() {
  if (const char* locale = std::setlocale(LC_ALL, nullptr)) locale_ = locale;
  // Xlib tells the handler in place only by replacing it: put it back at
  // once.
  XErrorHandler error = XSetErrorHandler(nullptr);
  XSetErrorHandler(error);
  XIOErrorHandler io_error = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(io_error);
  error_handler_ = reinterpret_cast<void*>(error);
  io_error_handler_ = reinterpret_cast<void*>(io_error);
}

HostStateGuard::~HostStateGuard() {
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(error_handler_));
  XSetIOErrorHandler(reinterpret_cast<XIOErrorHandler>(io_error_handler_));
  if (!locale_.empty()) std::setlocale(LC_ALL, locale_.c_str());
}

}  // namespace korvex::qt
