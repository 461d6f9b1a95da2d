/*
 * Opens each diagnostic dialog by queuing its creation on the application object, so it is made on
 * the GUI thread's loop. Open returns at once, and `closed` runs when that dialog object is
 * destroyed.
 */
#include "monitor/qt/qt_diagnostic_dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "monitor/qt/diagnostic_dialog.h"

namespace korvex {
namespace {

class QtDiagnosticDialogs : public DiagnosticDialogs {
 public:
  void Open(DiagnosticTexts texts, std::function<void()> closed) override {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [texts = std::move(texts), closed = std::move(closed)] {
          auto* dialog = new DiagnosticDialog(texts);
          QObject::connect(dialog, &QObject::destroyed, [closed] { closed(); });
          dialog->Present();
        },
        Qt::QueuedConnection);
  }
};

}  // namespace

std::unique_ptr<DiagnosticDialogs> NewQtDiagnosticDialogs() {
  return std::make_unique<QtDiagnosticDialogs>();
}

}  // namespace korvex
