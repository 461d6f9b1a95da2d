/*
 * Tests Event, Mutex and WaitAny together. Single-thread cases use Wait(0) and WaitAny with a zero
 * time-out to read and consume signals directly. Other cases start threads that block and are then
 * signalled. Timing checks use MsSince with a tight lower bound and a loose upper bound, so a slow
 * machine does not fail them.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;
using ResetMode = Event::ResetMode;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

TEST(EventTest, ResetModes) {
  struct Case {
    ResetMode mode;
    bool initially_set;
    // Results of three Wait(0) after the step.
    std::vector<bool> after_construction;
    std::vector<bool> after_set;
  };
  // Each vector holds the results of three Wait(0) calls in a row. An auto-reset event is consumed
  // by the first success, while a manual-reset event answers true each time.
  const Case cases[] = {
      {ResetMode::kAuto, false, {false, false, false}, {true, false, false}},
      {ResetMode::kAuto, true, {true, false, false}, {true, false, false}},
      {ResetMode::kManual, false, {false, false, false}, {true, true, true}},
      {ResetMode::kManual, true, {true, true, true}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "auto=" << (c.mode == ResetMode::kAuto)
                                      << " initially_set=" << c.initially_set);
    Event event(c.mode, c.initially_set);
    for (bool expected : c.after_construction) {
      EXPECT_EQ(event.Wait(0), expected);
    }
    // Two Sets before a wait count as one pending signal.
    event.Set();
    event.Set();
    for (bool expected : c.after_set) EXPECT_EQ(event.Wait(0), expected);
    // Reset clears the event in both modes, even a manual one that is still set.
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
  }
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Event event(ResetMode::kAuto);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(5000)) released.fetch_add(1);
    });
  }
  // The 50 ms sleep gives both threads time to block. After one Set and 100 ms, exactly one of
  // them has been released.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  event.Set();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(released.load(), 1);
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 2);
  // Each Set was taken by one thread, so nothing is left over.
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetReleasesEveryWaiter) {
  Event event(ResetMode::kManual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kInfinite)) released.fetch_add(1);
    });
  }
  event.Set();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 3);
  // After releasing all three waiters, a manual-reset event stays set.
  EXPECT_TRUE(event.Wait(0));
}

TEST(WaitAnyTest, FirstSignalledInArrayOrderWinsAndOnlyItIsConsumed) {
  // The command thread's list: stop (manual), then three requests (auto).
  Event stop(ResetMode::kManual);
  Event backup_now(ResetMode::kAuto);
  Event settings(ResetMode::kAuto);
  Event clean(ResetMode::kAuto);
  backup_now.Set();
  clean.Set();
  auto wait = [&] {
    return WaitAny({&stop, &backup_now, &settings, &clean}, 0);
  };
  // Trace: backup_now (index 1) and clean (index 3) are set. The first wait takes index 1 and
  // consumes it, the second takes index 3, and the third finds nothing within 0 ms.
  EXPECT_EQ(wait(), kWaitObject0 + 1);
  EXPECT_EQ(wait(), kWaitObject0 + 3);
  EXPECT_EQ(wait(), kWaitTimeout);

  settings.Set();
  stop.Set();
  // stop is at index 0, so it wins over settings, which is also set.
  EXPECT_EQ(wait(), kWaitObject0);
  EXPECT_EQ(wait(), kWaitObject0);  // a manual-reset event stays set
  stop.Reset();
  EXPECT_EQ(wait(), kWaitObject0 + 2);
}

TEST(WaitAnyTest, TimesOutAfterTheTimeout) {
  Event a(ResetMode::kAuto);
  Event b(ResetMode::kManual);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitAny({&a, &b}, 100), kWaitTimeout);
  // The wait must not return before its time-out. The 2000 ms upper bound only catches a wait that
  // hangs.
  EXPECT_GE(MsSince(start), 100);
  EXPECT_LT(MsSince(start), 2000);
}

TEST(WaitAnyTest, WakesWhenAnotherThreadSignals) {
  Event stop(ResetMode::kManual);
  Event request(ResetMode::kAuto);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    request.Set();
  });
  EXPECT_EQ(WaitAny({&stop, &request}, kInfinite), kWaitObject0 + 1);
  signaller.join();
  // The wait consumed the auto-reset event.
  EXPECT_FALSE(request.Wait(0));
}

TEST(WaitAnyTest, TakesAMutexLikeAnyOtherObject) {
  Event stop(ResetMode::kManual);
  Mutex mutex;
  EXPECT_EQ(WaitAny({&stop, &mutex}, 0), kWaitObject0 + 1);
  // The WaitAny took the mutex for this thread, so another thread's Lock(0) fails. Only the
  // owner's Unlock succeeds.
  std::thread other([&] { EXPECT_FALSE(mutex.Lock(0)); });
  other.join();
  EXPECT_TRUE(mutex.Unlock());
}

TEST(WaitAnyTest, RefusesInvalidLists) {
  Event a(ResetMode::kAuto, true);
  Event b(ResetMode::kAuto, true);
  EXPECT_EQ(WaitAny(std::span<Waitable* const>(), 0), kWaitFailed);
  EXPECT_EQ(WaitAny({&a, nullptr}, 0), kWaitFailed);
  EXPECT_EQ(WaitAny({&a, &b, &a}, 0), kWaitFailed);
  std::vector<Waitable*> too_many;
  std::vector<std::unique_ptr<Event>> events;
  // This loop makes kMaximumWaitObjects + 1 events, one more than a wait accepts. After pop_back
  // the list is exactly at the limit and is accepted. All the events are set, so index 0 wins.
  for (size_t i = 0; i <= kMaximumWaitObjects; ++i) {
    events.push_back(std::make_unique<Event>(ResetMode::kManual, true));
    too_many.push_back(events.back().get());
  }
  EXPECT_EQ(WaitAny(too_many, 0), kWaitFailed);
  too_many.pop_back();
  EXPECT_EQ(WaitAny(too_many, 0), kWaitObject0);
  // A refused wait consumes nothing.
  EXPECT_TRUE(a.Wait(0));
  EXPECT_TRUE(b.Wait(0));
}

}  // namespace
}  // namespace korvex
