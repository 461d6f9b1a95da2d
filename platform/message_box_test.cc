/*
 * Checks DefaultButton against a table of box types, including icon and modality bits that must
 * not change the answer and default-button choices that the box does not have.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(DefaultButtonTest, FirstButtonUnlessAnotherIsChosen) {
  struct Case {
    uint32_t type;
    int button;
  };
  const Case cases[] = {
      {kMbOk, kIdOk},
      {kMbOk | kMbSystemModal | kMbIconError, kIdOk},
      {kMbOkCancel, kIdOk},
      {kMbOkCancel | kMbDefButton2, kIdCancel},
      {kMbYesNo, kIdYes},
      {kMbYesNo | kMbDefButton2, kIdNo},
      {kMbYesNoCancel | kMbDefButton3, kIdCancel},
      {kMbAbortRetryIgnore | kMbDefButton2, kIdRetry},
      {kMbRetryCancel, kIdRetry},
      {kMbCancelTryContinue | kMbDefButton3, kIdContinue},
      // A default button the box does not have falls back to the first.
      {kMbOk | kMbDefButton2, kIdOk},
      {kMbYesNo | kMbDefButton3, kIdYes},
  };
  for (const Case& c : cases) {
    // The type is printed in hex so that a failing case shows its flag bits.
    EXPECT_EQ(DefaultButton(c.type), c.button) << std::hex << c.type;
  }
}

}  // namespace
}  // namespace korvex
