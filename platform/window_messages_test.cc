/*
 * Checks the process-wide table of message names: one number per name regardless of case, 0 for an
 * empty name, empty text for numbers never given out, and numbering from the first number again
 * after ForgetRegisteredMessages.
 */
#include "platform/window_messages.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(RegisteredMessagesTest, OneNumberPerNameIgnoringCase) {
  const uint32_t first = RegisterMessageName(L"Test Message A");
  EXPECT_GE(first, kFirstRegisteredMessage);
  EXPECT_LE(first, kLastRegisteredMessage);
  EXPECT_EQ(RegisterMessageName(L"test message a"), first);
  const uint32_t second = RegisterMessageName(L"Test Message B");
  EXPECT_NE(second, first);
  EXPECT_EQ(RegisteredMessageName(first), L"Test Message A");
  EXPECT_EQ(RegisteredMessageName(second), L"Test Message B");
  EXPECT_EQ(RegisterMessageName(L""), 0u);
  EXPECT_EQ(RegisteredMessageName(0x0100), L"");
  // Empty because only a few names are registered here, so the last number's index lies past the
  // end of the list.
  EXPECT_EQ(RegisteredMessageName(kLastRegisteredMessage), L"");
}

TEST(RegisteredMessagesTest, ForgottenRegistrationsNameNothingAndStartAgain) {
  const uint32_t message = RegisterMessageName(L"Test Message C");
  ForgetRegisteredMessages();
  EXPECT_EQ(RegisteredMessageName(message), L"");
  EXPECT_EQ(RegisterMessageName(L"Test Message D"), kFirstRegisteredMessage);
  EXPECT_EQ(RegisteredMessageName(kFirstRegisteredMessage), L"Test Message D");
}

}  // namespace
}  // namespace korvex
