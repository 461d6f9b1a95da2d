// What a QApplication changes in its process and does not put back: the C
// locale (QCoreApplication sets it from the environment) and Xlib's error
// handlers (Qt's X11 plugin installs its own, in code that stays loaded).
// A guard around a temporary application keeps the host's own.
#ifndef KORVEX_PLATFORM_QT_HOST_STATE_GUARD_H_
#define KORVEX_PLATFORM_QT_HOST_STATE_GUARD_H_

#include <string>

namespace korvex::qt {

class HostStateGuard {
 public:
  HostStateGuard();
  ~HostStateGuard();
  HostStateGuard(const HostStateGuard&) = delete;
  HostStateGuard& operator=(const HostStateGuard&) = delete;

 private:
  std::string locale_;
  // Xlib's handler types, kept opaque so that Xlib's macros stay out of
  // the files that include Qt.
  void* error_handler_ = nullptr;
  void* io_error_handler_ = nullptr;
};

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_HOST_STATE_GUARD_H_
