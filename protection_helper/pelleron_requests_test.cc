/*
 * Tests PostToPelleron and AskTipsThenPost with a fake window list, a window that vanishes before
 * the send, a dialog with a fixed answer and a temporary file standing for the error stream,
 * checking what is posted, when nothing is, and the one error line.
 */
#include "protection_helper/pelleron_requests.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "platform/testing/fake_window_messages.h"

namespace korvex::revira {
namespace {

class AnsweringDialog : public TipsDialog {
 public:
  explicit AnsweringDialog(bool ok) : ok_(ok) {}
  bool AskOk() override {
    ++asked_;
    return ok_;
  }
  int asked_ = 0;

 private:
  bool ok_;
};

// A window that is found but closes before the send reaches it.
class ClosingWindowMessages : public WindowMessages {
 public:
  // Every title is found as window 42, so PostToPelleron always gets as far as the post.
  WindowHandle FindWindow(std::wstring_view) override { return 42; }
  Win32Error PostMessage(WindowHandle, uint32_t, uint64_t, int64_t) override {
    ++posts_;
    // Fails with 1400 as if the window closed after it was found; posts_ shows the send was tried.
    return kErrorInvalidWindowHandle;
  }
  Win32Error CreateMessageWindow(std::wstring_view,
                                 std::unique_ptr<MessageWindow>*) override {
    return kErrorInvalidWindowHandle;
  }
  int posts_ = 0;
};

// What was written to a stream, read back.
class CapturedStream {
 public:
  // std::tmpfile gives an unnamed file opened for update, removed when closed.
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string Text() {
    // Flushed and rewound first, since the code under test wrote through the same FILE and left
    // its position at the end.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(PostToPelleronTest, PostsTheRequestAndTheValueToTheWindow) {
  testing::FakeWindowMessages windows;
  const WindowHandle window = windows.AddWindow(L"PX API Window");
  EXPECT_EQ(PostToPelleron(&windows, kBackupSystemRequest, 0xFFFF), 0);
  ASSERT_EQ(windows.Posted().size(), 1u);
  const testing::PostedMessage posted = windows.Posted()[0];
  EXPECT_EQ(posted.window, window);
  EXPECT_EQ(RegisteredMessageName(posted.message), L"PX API Message");
  EXPECT_EQ(posted.wparam, 2u);
  EXPECT_EQ(posted.lparam, 65535);  // never sign-extended
}

TEST(PostToPelleronTest, NoWindowIsOne) {
  testing::FakeWindowMessages windows;
  // A title that merely begins with the wanted one does not match.
  windows.AddWindow(L"PX API Window 2");
  EXPECT_EQ(PostToPelleron(&windows, kBackupSystemRequest, 5), 1);
  EXPECT_TRUE(windows.Posted().empty());
}

// The send's result counts: a window gone between search and send is
// not a request that arrived.
TEST(PostToPelleronTest, AFailedSendIsOne) {
  ClosingWindowMessages windows;
  EXPECT_EQ(PostToPelleron(&windows, kBackupSystemRequest, 5), 1);
  EXPECT_EQ(windows.posts_, 1);
}

TEST(AskTipsThenPostTest, OkPostsTheRestoreRequest) {
  testing::FakeWindowMessages windows;
  windows.AddWindow(L"PX API Window");
  AnsweringDialog ok(true);
  CapturedStream errors;
  EXPECT_EQ(AskTipsThenPost(&ok, &windows, 7, errors.get()), 1);
  ASSERT_EQ(windows.Posted().size(), 1u);
  // wparam 3 is kRestoreAfterTipsRequest; lparam carries the caller's value 7.
  EXPECT_EQ(windows.Posted()[0].wparam, 3u);
  EXPECT_EQ(windows.Posted()[0].lparam, 7);
  EXPECT_EQ(errors.Text(), "");
}

TEST(AskTipsThenPostTest, CancelPostsNothing) {
  testing::FakeWindowMessages windows;
  windows.AddWindow(L"PX API Window");
  AnsweringDialog cancel(false);
  CapturedStream errors;
  // Cancel returns 0 before any window is looked up or posted to.
  EXPECT_EQ(AskTipsThenPost(&cancel, &windows, 7, errors.get()), 0);
  EXPECT_TRUE(windows.Posted().empty());
  EXPECT_EQ(errors.Text(), "");
}

// OK with nobody to take the request is no success, and says so once.
TEST(AskTipsThenPostTest, OkWithoutAWindowOrWithAFailedSendIsZero) {
  // The empty fake finds no window, so nothing is posted; the closing one fails at the post
  // itself.
  testing::FakeWindowMessages none;
  ClosingWindowMessages closing;
  WindowMessages* cases[] = {&none, &closing};
  for (WindowMessages* windows : cases) {
    AnsweringDialog ok(true);
    CapturedStream errors;
    EXPECT_EQ(AskTipsThenPost(&ok, windows, 7, errors.get()), 0);
    const std::string text = errors.Text();
    EXPECT_NE(text.find("OK was chosen"), std::string::npos) << text;
    // The only newline is the last character, so exactly one line was written.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

}  // namespace
}  // namespace korvex::revira
