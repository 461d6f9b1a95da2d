/*
 * Builds the welcome window on ShapedWindow: fixed-place labels, the drive picture and one bitmap
 * button whose click hides the window. QtWelcomeWindow makes the dialog on the first Show and
 * presents the same object afterwards, so later calls do not apply new texts. The key handler
 * accepts Enter and Escape without acting and hides the window on Alt+F4.
 */
#include "monitor/qt/welcome_dialog.h"

#include <QKeyEvent>
#include <QLabel>

#include "monitor/qt/bitmap_button.h"
#include "monitor/qt/label_ctrl.h"
#include "monitor/qt/monitor_bitmaps.h"

namespace korvex {
namespace {

constexpr QRgb kText = 0x333333;

// Every label gets the same text colour. Style 0 lays the text out left and top, with wrapping.
LabelCtrl* AddLabel(QWidget* parent, const std::wstring& text,
                    const std::wstring& language, QRect place,
                    uint32_t style = 0) {
  auto* label = new LabelCtrl(parent, style, language);
  label->setGeometry(place);
  label->SetTextColor(QColor(kText));
  label->SetText(QString::fromStdWString(text));
  return label;
}

class QtWelcomeWindow : public WelcomeWindow {
 public:
  void Show(const WelcomeTexts& texts) override {
    // Made on first use and hidden, never destroyed, by its button.
    if (dialog_ == nullptr) dialog_ = new WelcomeDialog(texts);
    dialog_->Present();
  }

 private:
  WelcomeDialog* dialog_ = nullptr;
};

}  // namespace

WelcomeDialog::WelcomeDialog(const WelcomeTexts& texts)
    : ShapedWindow(texts.title, kWelcomeWindowRole, ShapeCut::kWholePicture, {},
                   texts.bitmaps.get()) {
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap::fromImage(
      MonitorBitmap(kBitmapWelcomePicture, texts.bitmaps.get())));
  // The place is fixed at 120 by 90, the welcome picture's size, which a library picture must
  // match to be shown here.
  picture->setGeometry(30, 110, 120, 90);
  heading_ =
      AddLabel(this, texts.welcome, texts.language, QRect(40, 72, 440, 26));
  heading_->SetBold(true);
  heading_->SetFontHeight(16);
  AddLabel(this, texts.connect, texts.language, QRect(165, 108, 320, 110));
  AddLabel(this, texts.advanced, texts.language, QRect(165, 212, 320, 56));
  // The button, sized to its picture, and its caption above it, which lets
  // the mouse through to the button.
  button_ = new BitmapButton(this, texts.bitmaps.get());
  button_->move(400, 272);
  button_->resize(button_->sizeHint());
  // The caption spans the button's 87-pixel width and starts 3 pixels lower. kSsCenter with
  // kSsCenterImage centres it both ways on one line.
  caption_ = AddLabel(this, texts.button, texts.language,
                      QRect(400, 275, 87, 20), kSsCenter | kSsCenterImage);
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Hiding rather than closing keeps the dialog object alive for the next Show.
  connect(button_, &QAbstractButton::clicked, this, &QWidget::hide);
  button_->setFocus();
}

void WelcomeDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      break;  // nothing
    case Qt::Key_F4:
      if (event->modifiers() & Qt::AltModifier) hide();
      break;
    default:
      ShapedWindow::keyPressEvent(event);
      return;
  }
  // Only the breaking cases get here, so Enter, Escape and F4 (with or without Alt) are marked
  // handled. All other keys went to the base handler instead.
  event->accept();
}

std::unique_ptr<WelcomeWindow> NewQtWelcomeWindow() {
  return std::make_unique<QtWelcomeWindow>();
}

}  // namespace korvex
