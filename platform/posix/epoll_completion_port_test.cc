/*
 * Tests the epoll completion port with eventfd-backed sources: readiness reported by key, a posted
 * packet reaching a waiter blocked without time-out, and refusal of a source with no descriptor.
 */
#include "platform/posix/epoll_completion_port.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace korvex::posix {
namespace {

class EventSource final : public PortSource {
 public:
  // An eventfd counter: Signal adds 1 and makes it readable; Drain reads the count back to 0 and
  // makes it unreadable again. Both check the 8 bytes that eventfd always transfers.
  EventSource() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventSource() override { ::close(fd_); }
  intptr_t WaitHandle() const override { return fd_; }
  void Signal() {
    const uint64_t one = 1;
    ASSERT_EQ(::write(fd_, &one, sizeof one), 8);
  }
  void Drain() {
    uint64_t count;
    ASSERT_EQ(::read(fd_, &count, sizeof count), 8);
  }

 private:
  int fd_;
};

TEST(EpollCompletionPortTest, TellsWhichSourceIsReadyByItsKey) {
  auto port = NewEpollCompletionPort();
  ASSERT_NE(port, nullptr);
  EventSource first, second;
  ASSERT_EQ(port->Associate(first, 7), kErrorSuccess);
  ASSERT_EQ(port->Associate(second, 9), kErrorSuccess);
  second.Signal();
  PortPacket packet = port->Wait(std::chrono::seconds(5));
  EXPECT_EQ(packet.what, PortWait::kCompletion);
  EXPECT_EQ(packet.key, 9u);
  second.Drain();
  // Once drained, the level-triggered source is no longer ready, so a short wait times out instead
  // of returning key 9 again.
  EXPECT_EQ(port->Wait(std::chrono::milliseconds(10)).what, PortWait::kTimeout);
}

// A posted stop reaches a thread that waits without a time-out, before
// what its sources have.
TEST(EpollCompletionPortTest, APostedPacketWakesAWaitWithoutTimeout) {
  auto port = NewEpollCompletionPort();
  EventSource source;
  ASSERT_EQ(port->Associate(source, 1), kErrorSuccess);
  PortPacket packet;
  std::thread waiter([&] { packet = port->Wait(CompletionPort::kNoTimeout); });
  // Lets the waiter block in epoll_wait before anything is ready, so the signal and the post must
  // actually wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  source.Signal();
  ASSERT_EQ(port->Post(42, 3), kErrorSuccess);
  waiter.join();
  // Either may come first to a waiter already woken by the source; the
  // next wait has the other.
  if (packet.what == PortWait::kCompletion) {
    packet = port->Wait(std::chrono::seconds(5));
  }
  EXPECT_EQ(packet.what, PortWait::kPosted);
  EXPECT_EQ(packet.key, 42u);
  EXPECT_EQ(packet.bytes, 3u);
}

TEST(EpollCompletionPortTest, ASourceWithoutHandleIsRefused) {
  struct NoHandle final : PortSource {
    intptr_t WaitHandle() const override { return -1; }
  } none;
  auto port = NewEpollCompletionPort();
  EXPECT_NE(port->Associate(none, 1), kErrorSuccess);
}

}  // namespace
}  // namespace korvex::posix
