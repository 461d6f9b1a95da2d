/*
 * Shows messages as QMessageBox dialogs built from the type's button, icon and default-button
 * bits, and maps the button that ends a box back to the answer ids. Show takes one of three paths:
 * without a QApplication it hands the call to the no-widgets form; on the application's thread it
 * runs the box with exec; from any other thread it queues the box's building to the application's
 * thread and blocks on a mutex and condition variable until the box's finished signal stores the
 * answer. Each box has its own map from buttons to ids, which AnswerOf reads.
 */
#include "platform/qt/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace korvex::qt {
namespace {

// A wstring_view need not end in a null, so its length is passed.
QString ToQString(std::wstring_view text) {
  return QString::fromWCharArray(text.data(),
                                 static_cast<qsizetype>(text.size()));
}

struct ButtonSpec {
  int id;
  const char* text;
  QMessageBox::ButtonRole role;
};

// The buttons of each type, in the order they are shown.
std::vector<ButtonSpec> ButtonsOf(uint32_t type) {
  // Any type outside the listed cases falls back to a single OK button.
  switch (type & kMbTypeMask) {
    case kMbOkCancel:
      return {{kIdOk, "OK", QMessageBox::AcceptRole},
              {kIdCancel, "Cancel", QMessageBox::RejectRole}};
    case kMbAbortRetryIgnore:
      return {{kIdAbort, "&Abort", QMessageBox::RejectRole},
              {kIdRetry, "&Retry", QMessageBox::AcceptRole},
              {kIdIgnore, "&Ignore", QMessageBox::AcceptRole}};
    case kMbYesNoCancel:
      return {{kIdYes, "&Yes", QMessageBox::YesRole},
              {kIdNo, "&No", QMessageBox::NoRole},
              {kIdCancel, "Cancel", QMessageBox::RejectRole}};
    case kMbYesNo:
      return {{kIdYes, "&Yes", QMessageBox::YesRole},
              {kIdNo, "&No", QMessageBox::NoRole}};
    case kMbRetryCancel:
      return {{kIdRetry, "&Retry", QMessageBox::AcceptRole},
              {kIdCancel, "Cancel", QMessageBox::RejectRole}};
    case kMbCancelTryContinue:
      return {{kIdCancel, "Cancel", QMessageBox::RejectRole},
              {kIdTryAgain, "&Try Again", QMessageBox::AcceptRole},
              {kIdContinue, "&Continue", QMessageBox::AcceptRole}};
    default:
      return {{kIdOk, "OK", QMessageBox::AcceptRole}};
  }
}

QMessageBox::Icon IconOf(uint32_t type) {
  // Bits outside the listed icons give no icon.
  switch (type & 0xF0) {
    case kMbIconError:
      return QMessageBox::Critical;
    case kMbIconQuestion:
      return QMessageBox::Question;
    case kMbIconWarning:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// A box built on the GUI thread; `answers` maps its buttons to the ids.
QMessageBox* BuildBox(std::wstring_view text, std::wstring_view caption,
                      uint32_t type, std::map<QAbstractButton*, int>* answers) {
  auto* box = new QMessageBox;
  // Off the GUI thread nobody deletes the box, so closing it does; Show's GUI-thread path turns
  // this off again.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(ToQString(caption));
  box->setText(ToQString(text));
  box->setIcon(IconOf(type));
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  // With kMbYesNo | kMbDefButton2 the second button, No, becomes the default, as the test checks.
  const int default_id = DefaultButton(type);
  const std::vector<ButtonSpec> buttons = ButtonsOf(type);
  for (const ButtonSpec& spec : buttons) {
    QPushButton* button =
        box->addButton(QString::fromUtf8(spec.text), spec.role);
    (*answers)[button] = spec.id;
    if (spec.id == default_id) box->setDefaultButton(button);
    // Escape answers Cancel where there is one, else OK alone.
    if (spec.id == kIdCancel || (buttons.size() == 1 && spec.id == kIdOk)) {
      box->setEscapeButton(button);
    }
  }
  return box;
}

// Closed without a button (the window manager's close): what Escape gives.
int AnswerOf(QMessageBox* box, const std::map<QAbstractButton*, int>& answers) {
  auto found = answers.find(box->clickedButton());
  if (found != answers.end()) return found->second;
  // A box with no escape button, such as Yes/No, answers kIdCancel when it is closed without a
  // click.
  found = answers.find(box->escapeButton());
  return found != answers.end() ? found->second : kIdCancel;
}

class QtMessageBox : public MessageBox {
 public:
  explicit QtMessageBox(std::unique_ptr<MessageBox> no_widgets)
      : no_widgets_(std::move(no_widgets)) {}

  int Show(std::wstring_view text, std::wstring_view caption,
           uint32_t type) override {
    auto* application =
        qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast also fails for a QCoreApplication or QGuiApplication, whose processes cannot show
    // widgets.
    if (application == nullptr) return no_widgets_->Show(text, caption, type);
    if (QThread::currentThread() == application->thread()) {
      std::map<QAbstractButton*, int> answers;
      QMessageBox* box = BuildBox(text, caption, type, &answers);
      // Kept alive after closing so that AnswerOf can still read its buttons once exec returns; it
      // is deleted by hand below.
      box->setAttribute(Qt::WA_DeleteOnClose, false);
      box->exec();
      const int answer = AnswerOf(box, answers);
      delete box;
      return answer;
    }
    // Our own wait, not a blocking queued call: the answer is then handed
    // over visibly (to ThreadSanitizer too, which cannot see into Qt).
    std::mutex mutex;
    std::condition_variable answered;
    int answer = 0;
    // The lambda runs later on the GUI thread, so it holds copies of the texts.
    const std::wstring text_copy(text);
    const std::wstring caption_copy(caption);
    QMetaObject::invokeMethod(
        application,
        [&, text_copy, caption_copy] {
          // Shared, so the map outlives this lambda and stays as long as the finished handler that
          // reads it.
          auto answers = std::make_shared<std::map<QAbstractButton*, int>>();
          QMessageBox* box =
              BuildBox(text_copy, caption_copy, type, answers.get());
          // The box is the connection's context, so the connection goes when the box deletes
          // itself on closing.
          QObject::connect(box, &QMessageBox::finished, box, [&, box, answers] {
            const int chosen = AnswerOf(box, *answers);
            // The answer is written under the lock so that the waiting thread sees it once it
            // wakes.
            std::lock_guard lock(mutex);
            answer = chosen;
            answered.notify_one();
          });
          // show rather than exec: no nested loop on the GUI thread, so boxes from several threads
          // can be open at once and answered in any order.
          box->show();
          box->raise();
          box->activateWindow();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    // The predicate treats 0 as not yet answered, which covers both a spurious wakeup and an
    // answer stored before the wait begins.
    answered.wait(lock, [&] { return answer != 0; });
    return answer;
  }

 private:
  std::unique_ptr<MessageBox> no_widgets_;
};

}  // namespace

std::unique_ptr<MessageBox> NewQtMessageBox(
    std::unique_ptr<MessageBox> no_widgets) {
  return std::make_unique<QtMessageBox>(std::move(no_widgets));
}

}  // namespace korvex::qt
