// The "Revira Tips" dialog: asks whether the system should be restored
// from a previous state. Its texts are fixed, spelling included, because
// the outside program's users know them.
#ifndef KORVEX_PROTECTION_HELPER_TIPS_DIALOG_H_
#define KORVEX_PROTECTION_HELPER_TIPS_DIALOG_H_

#include <string_view>

namespace korvex::revira {

// "Revira Tips", 42 blanks and "V 0.1".
inline constexpr std::wstring_view kTipsCaption =
    L"Revira Tips                                          V 0.1";
inline constexpr std::wstring_view kTipsText1 =
    L"Revira has detected that your system is running slowy";
inline constexpr std::wstring_view kTipsText2 =
    L"Would you like restore your system from a previous state ?";

class TipsDialog {
 public:
  virtual ~TipsDialog() = default;
  // Shows the dialog modally; true when it ended with OK.
  virtual bool AskOk() = 0;
};

}  // namespace korvex::revira

#endif  // KORVEX_PROTECTION_HELPER_TIPS_DIALOG_H_
