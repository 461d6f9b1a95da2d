// Message boxes (MessageBox): a text, a caption, a set of buttons; the
// answer is the button the user chose.
#ifndef KORVEX_PLATFORM_MESSAGE_BOX_H_
#define KORVEX_PLATFORM_MESSAGE_BOX_H_

#include <cstdint>
#include <string_view>

namespace korvex {

// The type bits that choose buttons, icon, default button and modality.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbTypeMask = 0xF;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconWarning = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefButton1 = 0x000;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr uint32_t kMbDefButton3 = 0x200;
inline constexpr uint32_t kMbDefButtonMask = 0xF00;
inline constexpr uint32_t kMbSystemModal = 0x1000;
inline constexpr uint32_t kMbTopmost = 0x40000;

// The answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

class MessageBox {
 public:
  virtual ~MessageBox() = default;

  // Shows the message and returns the chosen button. An empty caption
  // shows no caption text.
  virtual int Show(std::wstring_view text, std::wstring_view caption,
                   uint32_t type) = 0;
};

// The button that the type makes the default one: the first unless
// kMbDefButton2 or kMbDefButton3 chooses another that the type has.
int DefaultButton(uint32_t type);

}  // namespace korvex

#endif  // KORVEX_PLATFORM_MESSAGE_BOX_H_
