// DiagnosticDialog: the frameless window that tells the user that a
// mirrored drive needs service, with its diagnostic code. It comes to the
// front with the focus when shown, is shaped by the magenta corners of
// its background, and moves when dragged anywhere. Escape does nothing;
// Enter closes it only while OK has the focus; OK and Alt+F4 close it.
#ifndef KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_
#define KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_

#include "monitor/diagnostic_dialogs.h"
#include "monitor/qt/shaped_window.h"

namespace korvex {

class BitmapButton;
class LabelCtrl;

// The window role, for tools that look for the dialog.
inline constexpr char kDiagnosticDialogRole[] = "DiagnosticDialog";

class DiagnosticDialog : public ShapedWindow {
 public:
  explicit DiagnosticDialog(const DiagnosticTexts& texts);

  BitmapButton* ok_button() const { return ok_; }
  LabelCtrl* code_label() const { return code_; }
  LabelCtrl* service_label() const { return service_; }
  LabelCtrl* ok_caption() const { return ok_caption_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  LabelCtrl* code_ = nullptr;
  LabelCtrl* service_ = nullptr;
  LabelCtrl* ok_caption_ = nullptr;
  BitmapButton* ok_ = nullptr;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_
