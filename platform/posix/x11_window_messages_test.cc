/*
 * Tests the X11 window messages with no display and with a private display from
 * testing::XvfbDisplay. Windows are created with titles, found by exact title, sent a registered
 * message and read back with Receive. ScopedDisplay sets DISPLAY around each test, which the code
 * under test reads on every call, and a test is skipped when no private display can be started.
 */
#include "platform/posix/x11_window_messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/testing/xvfb_display.h"

namespace korvex::posix {
namespace {

// Sets DISPLAY for one test and puts the old value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& name) {
    // A DISPLAY that was unset or empty leaves old_ empty.
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", name.c_str(), 1);
  }
  ~ScopedDisplay() {
    // An empty old value comes back as unset, which the code under test treats the same as an
    // empty DISPLAY.
    if (old_.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// With DISPLAY empty, every call fails before connecting. PostMessage gets past its name check
// because the message is registered, so it returns kErrorInvalidWindowHandle, not
// kErrorInvalidParameter.
TEST(X11WindowMessagesTest, WithoutADisplayNoWindowIsFound) {
  ScopedDisplay display("");
  auto messages = NewX11WindowMessages();
  EXPECT_EQ(messages->FindWindow(L"PX API Window"), 0u);
  const uint32_t message = RegisterMessageName(L"PX API Message");
  EXPECT_EQ(messages->PostMessage(1, message, 1, 'E'),
            kErrorInvalidWindowHandle);
  std::unique_ptr<MessageWindow> window;
  EXPECT_EQ(messages->CreateMessageWindow(L"PX API Window", &window),
            kErrorInvalidWindowHandle);
}

// A private display for the test, named by DISPLAY while it runs.
class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    xvfb_ = testing::XvfbDisplay::Start(&why_not);
    // GTEST_SKIP in SetUp skips the test body with the reason Start gave.
    if (xvfb_ == nullptr) GTEST_SKIP() << why_not;
    display_ = std::make_unique<ScopedDisplay>(xvfb_->name());
    messages_ = NewX11WindowMessages();
  }

  std::unique_ptr<testing::XvfbDisplay> xvfb_;
  std::unique_ptr<ScopedDisplay> display_;
  std::unique_ptr<WindowMessages> messages_;
};

TEST_F(X11DisplayTest, PostReachesTheWindowFoundByItsTitle) {
  WindowMessages* messages = messages_.get();

  std::unique_ptr<MessageWindow> window;
  ASSERT_EQ(messages->CreateMessageWindow(L"PX API Window", &window),
            kErrorSuccess);
  std::unique_ptr<MessageWindow> other;
  ASSERT_EQ(messages->CreateMessageWindow(L"PX API Window 2", &other),
            kErrorSuccess);
  // Titles are compared whole: the second window's "PX API Window 2" does not match, and neither
  // does the prefix "PX API".
  EXPECT_EQ(messages->FindWindow(L"PX API Window"), window->Handle());
  EXPECT_EQ(messages->FindWindow(L"PX API"), 0u);
  EXPECT_EQ(messages->FindWindow(L"Zürich ✓"), 0u);

  const uint32_t message = RegisterMessageName(L"PX API Message");
  ASSERT_EQ(messages->PostMessage(window->Handle(), message, 1, 0x45),
            kErrorSuccess);
  ReceivedMessage received;
  ASSERT_TRUE(window->Receive(5000, &received));
  EXPECT_EQ(received.name, L"PX API Message");
  EXPECT_EQ(received.wparam, 1u);
  EXPECT_EQ(received.lparam, 0x45);
  // The post went only to the first window, so the second gets nothing within 50 ms.
  EXPECT_FALSE(other->Receive(50, &received));

  // A message number nobody registered, and a window that is gone.
  EXPECT_EQ(messages->PostMessage(window->Handle(), 0xFFFF, 1, 2),
            kErrorInvalidParameter);
  const WindowHandle gone = other->Handle();
  // Destroying the MessageWindow destroys its X window, so the checked send to its old handle gets
  // an error reply.
  other.reset();
  EXPECT_EQ(messages->PostMessage(gone, message, 1, 2),
            kErrorInvalidWindowHandle);
}

TEST_F(X11DisplayTest, TitlesOutsideAsciiAreFound) {
  std::unique_ptr<MessageWindow> window;
  ASSERT_EQ(messages_->CreateMessageWindow(L"Zürich ✓", &window),
            kErrorSuccess);
  EXPECT_EQ(messages_->FindWindow(L"Zürich ✓"), window->Handle());
}

}  // namespace
}  // namespace korvex::posix
