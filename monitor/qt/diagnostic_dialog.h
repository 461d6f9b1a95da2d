// DiagnosticDialog: the frameless window that tells the user that a
// mirrored drive needs service, with its diagnostic code. It comes to the
// front with the focus when shown, is shaped by the magenta corners of
// its background, and moves when dragged anywhere. Escape does nothing;
// Enter closes it only while OK has the focus; OK and Alt+F4 close it.
#ifndef KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_
#define KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_

#include <QPoint>
#include <QWidget>

#include "monitor/diagnostic_dialogs.h"

namespace korvex {

class BitmapButton;
class LabelCtrl;

// The window role, for tools that look for the dialog.
inline constexpr char kDiagnosticDialogRole[] = "DiagnosticDialog";

class DiagnosticDialog : public QWidget {
 public:
  explicit DiagnosticDialog(const DiagnosticTexts& texts);

  // Shows the dialog in front and asks for the focus (no window manager
  // gives it to a new window).
  void Present();

  BitmapButton* ok_button() const { return ok_; }
  LabelCtrl* code_label() const { return code_; }
  LabelCtrl* service_label() const { return service_; }
  LabelCtrl* ok_caption() const { return ok_caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage background_;
  LabelCtrl* code_ = nullptr;
  LabelCtrl* service_ = nullptr;
  LabelCtrl* ok_caption_ = nullptr;
  BitmapButton* ok_ = nullptr;
  // The mouse's screen position at the last step of a drag.
  bool dragging_ = false;
  QPoint drag_from_;
};

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_DIAGNOSTIC_DIALOG_H_
