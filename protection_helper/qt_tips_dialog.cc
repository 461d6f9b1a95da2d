#include "protection_helper/qt_tips_dialog.h"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <string_view>

#include "platform/qt/gui_thread.h"

namespace korvex::revira {
namespace {

QString FromWide(std::wstring_view text) {
  return QString::fromWCharArray(text.data(), static_cast<int>(text.size()));
}

// The dialog template's layout, in pixels of its 213 x 90 dialog units.
constexpr int kWidth = 320;
constexpr int kHeight = 146;

bool RunTipsDialog() {
  QDialog dialog;
  dialog.setWindowTitle(FromWide(kTipsCaption));
  dialog.setWindowRole(QString::fromLatin1(kTipsWindowRole));
  dialog.setModal(true);
  // A host's Qt application without windows of its own must not end its
  // loop because this dialog closed.
  dialog.setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  dialog.setFont(font);
  dialog.setFixedSize(kWidth, kHeight);

  auto* first = new QLabel(FromWide(kTipsText1), &dialog);
  // The stand-in font may be wider than the original: the texts wrap
  // rather than lose their ends.
  first->setWordWrap(true);
  first->setGeometry(16, 12, kWidth - 32, 36);
  auto* second = new QLabel(FromWide(kTipsText2), &dialog);
  second->setWordWrap(true);
  second->setGeometry(16, 54, kWidth - 32, 36);

  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setGeometry(77, 108, 75, 23);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  cancel->setGeometry(167, 108, 75, 23);
  cancel->setAutoDefault(false);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  ok->setFocus();

  // Without a window manager nobody gives a new window the focus: ask for
  // it once the dialog's loop runs (Qt waits until the window is mapped).
  QTimer::singleShot(0, &dialog, [&dialog] {
    dialog.raise();
    dialog.activateWindow();
  });
  return dialog.exec() == QDialog::Accepted;
}

class QtTipsDialog final : public TipsDialog {
 public:
  explicit QtTipsDialog(TipsDialog* fallback) : fallback_(fallback) {}

  bool AskOk() override {
    bool ok = false;
    const qt::GuiRun run = qt::RunOnGuiThread([&ok] { ok = RunTipsDialog(); },
                                              {.name = "ReviraDLL"});
    if (run == qt::GuiRun::kNoWidgets) return fallback_->AskOk();
    return ok;
  }

 private:
  TipsDialog* const fallback_;
};

}  // namespace

std::unique_ptr<TipsDialog> NewQtTipsDialog(TipsDialog* fallback) {
  return std::make_unique<QtTipsDialog>(fallback);
}

}  // namespace korvex::revira
