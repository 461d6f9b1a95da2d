#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace korvex::posix {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors: the ends of a pipe.
void OpenTwo(int* a, int* b) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  *a = ends[0];
  *b = ends[1];
}

// Each descriptor is closed exactly once, by whoever holds it last: a leak
// keeps a file open, a second close may shut a descriptor that another
// thread has opened meanwhile.
TEST(UniqueFdTest, TheLastHolderClosesTheDescriptorOnce) {
  int a = -1, b = -1;
  OpenTwo(&a, &b);
  {
    UniqueFd first(a);
    UniqueFd second(b);
    second = std::move(first);  // b closes, a moves on
    EXPECT_FALSE(IsOpen(b));
    EXPECT_TRUE(IsOpen(a));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), a);

    UniqueFd& same = second;
    second = std::move(same);
    EXPECT_TRUE(IsOpen(a));
    EXPECT_EQ(second.get(), a);

    UniqueFd third(std::move(second));
    EXPECT_EQ(third.get(), a);
  }
  EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFdTest, ResetAndReleaseHandTheDescriptorOn) {
  int a = -1, b = -1;
  OpenTwo(&a, &b);
  int released = -1;
  {
    UniqueFd holder(a);
    holder.Reset(b);  // a closes, b is held
    EXPECT_FALSE(IsOpen(a));
    released = holder.Release();
    EXPECT_FALSE(holder.valid());
  }
  ASSERT_EQ(released, b);
  EXPECT_TRUE(IsOpen(b));  // the caller owns it now
  ::close(b);
}

}  // namespace
}  // namespace korvex::posix
