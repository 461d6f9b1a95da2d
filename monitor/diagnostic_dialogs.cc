/*
 * Builds the texts of the service-needed dialog from the active strings, and supplies a
 * DiagnosticDialogs that shows them as one message box where no window can be used.
 */
#include "monitor/diagnostic_dialogs.h"

namespace korvex {
namespace {

class MessageDiagnosticDialogs : public DiagnosticDialogs {
 public:
  explicit MessageDiagnosticDialogs(MessageBox* box) : box_(box) {}

  // The code label and service text are joined by one newline under the title as caption; closed
  // runs on this thread after Show returns, so it has already run when Open returns.
  void Open(DiagnosticTexts texts, std::function<void()> closed) override {
    box_->Show(texts.code_label + L"\n" + texts.service_text, texts.title,
               kMbOk);
    closed();
  }

 private:
  MessageBox* box_;
};

}  // namespace

DiagnosticTexts DiagnosticTextsFor(const MonitorStrings& strings,
                                   std::wstring_view diagnostic) {
  // Every text is read from the table that is active now; the code label is the diagnostic-code
  // string with each "%1" filled by diagnostic, and language and bitmaps travel along for a real
  // window's font and pictures.
  return {.title = strings.Get(kStrTitle),
          .code_label =
              FillPlaceholder(strings.Get(kStrDiagnosticCode), diagnostic),
          .service_text = strings.Get(kStrNeedsService),
          .ok_caption = strings.Get(kStrDiagnosticOk),
          .language = strings.language(),
          .bitmaps = strings.bitmaps()};
}

std::unique_ptr<DiagnosticDialogs> NewMessageDiagnosticDialogs(
    MessageBox* box) {
  return std::make_unique<MessageDiagnosticDialogs>(box);
}

}  // namespace korvex
