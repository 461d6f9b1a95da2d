#include "platform/qt/session_message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <clocale>
#include <utility>
#include <vector>

#include "platform/qt/display_check.h"
#include "platform/qt/qt_message_box.h"

namespace korvex::qt {
namespace {

class SessionMessageBox : public MessageBox {
 public:
  SessionMessageBox(std::string program_name,
                    std::unique_ptr<MessageBox> text_form)
      : arguments_{std::move(program_name), "-platform", "xcb"},
        text_form_(std::move(text_form)) {}

  int Show(std::wstring_view text, std::wstring_view caption,
           uint32_t type) override {
    if (chosen_ == nullptr) chosen_ = Choose();
    return chosen_->Show(text, caption, type);
  }

 private:
  MessageBox* Choose() {
    if (QCoreApplication::instance() == nullptr) {
      // Qt's X11 plugin ends the process when its display does not open.
      if (!DisplayOpens()) return text_form_.get();
      MakeApplication();
    }
    qt_form_ = NewQtMessageBox(std::move(text_form_));
    return qt_form_.get();
  }

  void MakeApplication() {
    std::string locale;
    if (const char* current = std::setlocale(LC_ALL, nullptr)) {
      locale = current;
    }
    for (std::string& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(arguments_.size());
    application_ = std::make_unique<QApplication>(argc_, argv_.data());
    // QCoreApplication took the locale from the environment; the program's
    // texts are made in the one it had.
    if (!locale.empty()) std::setlocale(LC_ALL, locale.c_str());
  }

  // QApplication keeps references to argc and argv for its whole life, and
  // the Qt form must go before the application: the members are destroyed
  // in the reverse order.
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<MessageBox> text_form_;  // moved into qt_form_ once made
  std::unique_ptr<MessageBox> qt_form_;
  MessageBox* chosen_ = nullptr;
};

}  // namespace

std::unique_ptr<MessageBox> NewSessionMessageBox(
    std::string program_name, std::unique_ptr<MessageBox> text_form) {
  return std::make_unique<SessionMessageBox>(std::move(program_name),
                                             std::move(text_form));
}

}  // namespace korvex::qt
