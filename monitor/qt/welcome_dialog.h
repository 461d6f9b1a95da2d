// The first-run welcome as a Qt window: the background with every magenta
// run cut from its shape, the welcome texts, a picture of the drive and
// one bitmap button. The button and Alt+F4 hide it; Enter and Escape do
// nothing; a drag anywhere moves it.
#ifndef KORVEX_MONITOR_QT_WELCOME_DIALOG_H_
#define KORVEX_MONITOR_QT_WELCOME_DIALOG_H_

#include <memory>

#include "monitor/qt/shaped_window.h"
#include "monitor/welcome_window.h"

namespace korvex {

class BitmapButton;
class LabelCtrl;

inline constexpr char kWelcomeWindowRole[] = "MonitorDialog";

class WelcomeDialog : public ShapedWindow {
 public:
  explicit WelcomeDialog(const WelcomeTexts& texts);

  BitmapButton* button() const { return button_; }
  LabelCtrl* heading() const { return heading_; }
  LabelCtrl* button_caption() const { return caption_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  LabelCtrl* heading_ = nullptr;
  BitmapButton* button_ = nullptr;
  LabelCtrl* caption_ = nullptr;
};

// The welcome on the GUI thread of the process's QApplication; the window
// is kept (hidden) until the program ends.
std::unique_ptr<WelcomeWindow> NewQtWelcomeWindow();

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_WELCOME_DIALOG_H_
