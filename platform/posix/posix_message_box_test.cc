/*
 * Checks that the text box writes the expected UTF-8 lines to a temporary file and returns each
 * type's default button.
 */
#include "platform/posix/posix_message_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvex::posix {
namespace {

std::string Written(std::FILE* stream) {
  // The box's writes left the position at the end, so rewind before reading them back.
  std::rewind(stream);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    text.append(buffer, n);
  }
  return text;
}

TEST(TextMessageBoxTest, WritesCaptionAndTextAndTakesTheDefault) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  auto box = NewTextMessageBox(stream);
  EXPECT_EQ(box->Show(L"Failed to launch Vista backup.", L"Tapstone",
                      kMbOk | kMbSystemModal),
            kIdOk);
  // With the second button as default, a yes/no box answers No; the empty caption drops the
  // prefix.
  EXPECT_EQ(box->Show(L"Two\nlines \u00e4", L"", kMbYesNo | kMbDefButton2),
            kIdNo);
  EXPECT_EQ(Written(stream),
            "Tapstone: Failed to launch Vista backup.\n"
            "Two\nlines \xC3\xA4\n");
  std::fclose(stream);
}

}  // namespace
}  // namespace korvex::posix
