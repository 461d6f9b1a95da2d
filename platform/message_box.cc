/*
 * Finds a box type's default button by listing the buttons its low four bits choose and indexing
 * them with its default-button bits.
 */
#include "platform/message_box.h"

#include <vector>

namespace korvex {

int DefaultButton(uint32_t type) {
  std::vector<int> buttons;
  switch (type & kMbTypeMask) {
    case kMbOkCancel:
      buttons = {kIdOk, kIdCancel};
      break;
    case kMbAbortRetryIgnore:
      buttons = {kIdAbort, kIdRetry, kIdIgnore};
      break;
    case kMbYesNoCancel:
      buttons = {kIdYes, kIdNo, kIdCancel};
      break;
    case kMbYesNo:
      buttons = {kIdYes, kIdNo};
      break;
    case kMbRetryCancel:
      buttons = {kIdRetry, kIdCancel};
      break;
    case kMbCancelTryContinue:
      buttons = {kIdCancel, kIdTryAgain, kIdContinue};
      break;
    default:
      buttons = {kIdOk};
      break;
  }
  // The default-button bits sit at 0xF00, so kMbYesNoCancel | kMbDefButton3 (0x203) gives index 2,
  // which is kIdCancel; an index past the listed buttons falls back to the first.
  size_t index = (type & kMbDefButtonMask) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

}  // namespace korvex
