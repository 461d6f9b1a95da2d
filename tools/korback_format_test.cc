#include "tools/korback_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace korvex {
namespace {

TEST(KorbackFormat, WalkProgressLineShowsDoneOfTotal) {
  struct Case {
    uint64_t seen, expected;
    uint32_t copied;
    uint64_t bytes;
    const wchar_t* path;
    int columns;
    const wchar_t* line;
  };
  const Case cases[] = {
      {1234, 3000, 12, 3584, L"/home/ann/x.txt", 0,
       L"41%  1234 of 3000 files, 12 copied (3.5 KB)  /home/ann/x.txt"},
      // No total yet: the first run, or a root never counted.
      {1, 0, 0, 0, L"", 0, L"1 file, 0 copied (0 bytes)"},
      // The walk found more than last time: the total grows with it, and
      // the percentage waits for the run's end to say 100.
      {3001, 3000, 0, 0, L"", 0,
       L"99%  3001 of 3001 files, 0 copied (0 bytes)"},
      {5, 10, 0, 0, L"/home/ann/Documents/letters/bob.txt", 50,
       L"50%  5 of 10 files, 0 copied (0 bytes)  ...ob.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkProgressLine(c.seen, c.expected, c.copied, c.bytes, c.path,
                               c.columns),
              c.line);
  }
}

}  // namespace
}  // namespace korvex
