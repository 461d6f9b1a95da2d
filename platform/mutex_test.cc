/*
 * Tests the recursive ownership, owner-only unlocking and time-out behaviour of Mutex across
 * several threads.
 */
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvex {
namespace {

TEST(MutexTest, OwnerMayLockAgainAndMustUnlockAsOften) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock(0));
  ASSERT_TRUE(mutex.Lock(0));
  // Tries from a second thread with no wait, since the owning thread itself would always succeed
  // by recursion.
  auto other_gets_it = [&] {
    bool got = false;
    std::thread other([&] {
      got = mutex.Lock(0);
      if (got) mutex.Unlock();
    });
    other.join();
    return got;
  };
  EXPECT_FALSE(other_gets_it());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_FALSE(other_gets_it());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(other_gets_it());
  EXPECT_FALSE(mutex.Unlock());  // no longer owned
}

TEST(MutexTest, OnlyTheOwnerCanUnlock) {
  Mutex mutex(/*initially_owned=*/true);
  std::thread other([&] { EXPECT_FALSE(mutex.Unlock()); });
  other.join();
  EXPECT_TRUE(mutex.Unlock());
}

TEST(MutexTest, BusyLockTimesOutAndIsHandedOverOnRelease) {
  Mutex mutex;
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    ASSERT_TRUE(mutex.Lock(kInfinite));
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mutex.Unlock();
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mutex.Lock(50));
  // The failed Lock must have waited out its whole 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(50));
  release = true;
  // The long limit only guards against a hang; the lock is handed over once the holder releases
  // it.
  EXPECT_TRUE(mutex.Lock(5000));
  EXPECT_TRUE(mutex.Unlock());
  holder.join();
}

}  // namespace
}  // namespace korvex
