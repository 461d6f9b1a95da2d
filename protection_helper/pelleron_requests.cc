#include "protection_helper/pelleron_requests.h"

namespace korvex::revira {

int PostToPelleron(WindowMessages* windows, uint64_t request, uint16_t value) {
  const uint32_t message = RegisterMessageName(L"PX API Message");
  const WindowHandle window = windows->FindWindow(L"PX API Window");
  if (window == 0 || message == 0) return 1;
  // The post's result counts: a window that closed between the search and
  // the send received nothing.
  return windows->PostMessage(window, message, request, value) == kErrorSuccess
             ? 0
             : 1;
}

int AskTipsThenPost(TipsDialog* dialog, WindowMessages* windows, uint16_t value,
                    std::FILE* errors) {
  if (!dialog->AskOk()) return 0;
  if (PostToPelleron(windows, kRestoreAfterTipsRequest, value) == 0) return 1;
  // The caller hears "not posted" from the result; the line says why for
  // whoever reads the program's output.
  std::fputs(
      "ReviraDisplayTips: OK was chosen, but the message could not be posted "
      "to \"PX API Window\"\n",
      errors);
  std::fflush(errors);
  return 0;
}

}  // namespace korvex::revira
