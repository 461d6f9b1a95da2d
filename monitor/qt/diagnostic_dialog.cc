#include "monitor/qt/diagnostic_dialog.h"

#include <QKeyEvent>
#include <QLabel>

#include "monitor/qt/bitmap_button.h"
#include "monitor/qt/label_ctrl.h"
#include "monitor/qt/monitor_bitmaps.h"

namespace korvex {
namespace {

QString ToQString(const std::wstring& text) {
  return QString::fromStdWString(text);
}

constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kGreyText = 0x4E4E4E;

}  // namespace

DiagnosticDialog::DiagnosticDialog(const DiagnosticTexts& texts)
    : ShapedWindow(texts.title, kDiagnosticDialogRole, ShapeCut::kBorderBand,
                   Qt::WindowStaysOnTopHint, texts.bitmaps.get()) {
  setAttribute(Qt::WA_DeleteOnClose);

  // Stacked from the bottom in the order made: the code's panel, the
  // code, the service text, the button, and the button's caption above it,
  // which lets the mouse through to the button.
  auto* panel = new QLabel(this);
  panel->setPixmap(
      QPixmap::fromImage(MonitorBitmap(kBitmapCodePanel, texts.bitmaps.get())));
  panel->setGeometry(40, 80, 382, 60);
  code_ = new LabelCtrl(this, 0, texts.language);
  code_->setGeometry(80, 90, 320, 45);
  code_->SetTextColor(QColor(kWhite));
  code_->SetText(ToQString(texts.code_label));
  service_ = new LabelCtrl(this, 0, texts.language);
  service_->setGeometry(40, 170, 430, 120);
  service_->SetTextColor(QColor(kGreyText));
  service_->SetText(ToQString(texts.service_text));
  ok_ = new BitmapButton(this, texts.bitmaps.get());
  ok_->setGeometry(400, 272, 87, 20);
  ok_caption_ = new LabelCtrl(this, kSsCenter | kSsCenterImage, texts.language);
  ok_caption_->setGeometry(400, 275, 87, 20);
  ok_caption_->SetTextColor(QColor(kGreyText));
  ok_caption_->SetText(ToQString(texts.ok_caption));
  ok_caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(ok_, &QAbstractButton::clicked, this, &QWidget::close);
  ok_->setFocus();
}

void DiagnosticDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      break;  // swallowed
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ok_->hasFocus()) close();
      break;
    case Qt::Key_F4:
      // Where no window manager turns Alt+F4 into a close request.
      if (event->modifiers() & Qt::AltModifier) close();
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

}  // namespace korvex
