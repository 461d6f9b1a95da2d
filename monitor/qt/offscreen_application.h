// For the widget tests: a QApplication on Qt's offscreen platform, which
// needs no display, for the life of the object.
#ifndef KORVEX_MONITOR_QT_OFFSCREEN_APPLICATION_H_
#define KORVEX_MONITOR_QT_OFFSCREEN_APPLICATION_H_

#include <QApplication>

namespace korvex {

class OffscreenApplication {
 public:
  OffscreenApplication() : application_(argc_, argv_) {}

 private:
  int argc_ = 3;
  char name_[5] = "test";
  char option_[10] = "-platform";
  char platform_[10] = "offscreen";
  char* argv_[4] = {name_, option_, platform_, nullptr};
  QApplication application_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_OFFSCREEN_APPLICATION_H_
