#include "platform/qt/host_state_guard.h"

#include <gtest/gtest.h>

#include <clocale>

// After gtest's headers, which Xlib's macros (None, Bool) would break.
#include <X11/Xlib.h>

namespace korvex::qt {
namespace {

int CustomErrorHandler(Display*, XErrorEvent*) { return 0; }

TEST(HostStateGuardTest, PutsBackTheHostsXlibErrorHandlerAndLocale) {
  XErrorHandler before = XSetErrorHandler(CustomErrorHandler);
  std::setlocale(LC_ALL, "C");
  {
    HostStateGuard guard;
    XSetErrorHandler(nullptr);  // what Qt's X11 plugin does, in effect
    std::setlocale(LC_ALL, "C.UTF-8");
  }
  EXPECT_EQ(XSetErrorHandler(before), CustomErrorHandler);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

}  // namespace
}  // namespace korvex::qt
