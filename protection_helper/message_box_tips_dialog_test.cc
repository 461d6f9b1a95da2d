/*
 * Checks through a recording message box that asking the dialog shows exactly one box, whose
 * caption puts 42 spaces between the product name and its version, and whose text is the two tips
 * joined by one space.
 */
#include "protection_helper/message_box_tips_dialog.h"

#include <gtest/gtest.h>

#include "platform/testing/recording_message_box.h"

namespace korvex::revira {
namespace {

TEST(MessageBoxTipsDialogTest, ShowsCaptionAndTextsWithOkTheDefault) {
  testing::RecordingMessageBox box;
  std::unique_ptr<TipsDialog> dialog = NewMessageBoxTipsDialog(&box);
  EXPECT_TRUE(dialog->AskOk());
  ASSERT_EQ(box.Shown().size(), 1u);
  EXPECT_EQ(box.Shown()[0].caption,
            L"Revira Tips" + std::wstring(42, L' ') + L"V 0.1");
  EXPECT_EQ(box.Shown()[0].text,
            L"Revira has detected that your system is running slowy Would "
            L"you like restore your system from a previous state ?");
}

}  // namespace
}  // namespace korvex::revira
