/*
 * Adapts a MessageBox into a TipsDialog: the two tip texts are joined by one space and shown with
 * OK and Cancel, OK the default button, and AskOk is true only when the box returns OK.
 */
#include "protection_helper/message_box_tips_dialog.h"

#include <string>

namespace korvex::revira {
namespace {

class MessageBoxTipsDialog final : public TipsDialog {
 public:
  explicit MessageBoxTipsDialog(MessageBox* box) : box_(box) {}

  bool AskOk() override {
    std::wstring text(kTipsText1);
    text += L' ';
    text += kTipsText2;
    return box_->Show(text, kTipsCaption, kMbOkCancel | kMbDefButton1) == kIdOk;
  }

 private:
  MessageBox* const box_;
};

}  // namespace

std::unique_ptr<TipsDialog> NewMessageBoxTipsDialog(MessageBox* box) {
  return std::make_unique<MessageBoxTipsDialog>(box);
}

}  // namespace korvex::revira
